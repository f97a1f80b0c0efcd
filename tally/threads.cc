#include "tally/threads.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace {

constexpr std::size_t kStack = 128 * 1024;

}  // namespace

bool start_thread(pthread_t& thread, void* (*run)(void*), void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const std::size_t stack = std::max(kStack, static_cast<std::size_t>(PTHREAD_STACK_MIN));
  const bool started =
      pthread_attr_setstacksize(&attr, stack) == 0 && pthread_create(&thread, &attr, run, arg) == 0;
  pthread_attr_destroy(&attr);
  return started;
}

void join_thread(pthread_t thread) { pthread_join(thread, nullptr); }
