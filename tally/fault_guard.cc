#include "tally/fault_guard.h"

#ifdef _WIN32

// No reader maps a file on Windows: there is no fault to guard against.
bool guarded(void (*work)(void* context), void* context) {
  work(context);
  return true;
}

#else

#include <csetjmp>
#include <csignal>
#include <mutex>

namespace {

// Where the guarded work of this thread goes on when a fault cuts it off.
thread_local sigjmp_buf* guard = nullptr;

void on_fault(int signal, siginfo_t*, void*) {
  if (guard) siglongjmp(*guard, 1);
  // Not ours: die of it, as without the handler.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void install() {
  struct sigaction action = {};
  action.sa_sigaction = on_fault;
  // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked, so the
  // jump buffer need not save the signal mask (which costs a system call
  // at every guarded() call).
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

bool guarded(void (*work)(void* context), void* context) {
  static std::once_flag installed;
  std::call_once(installed, install);
  sigjmp_buf here;
  sigjmp_buf* const outer = guard;
  if (sigsetjmp(here, 0)) {
    guard = outer;
    return false;
  }
  guard = &here;
  work(context);
  guard = outer;
  return true;
}

#endif  // _WIN32
