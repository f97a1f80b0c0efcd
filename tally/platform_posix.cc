// The system calls of the library on POSIX systems (Linux first).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "tally/cpu_quota.h"
#include "tally/last_byte.h"
#include "tally/platform.h"

// Turns each platform request into a few system calls and their outcome into the plain values
// platform.h promises. A descriptor travels as a File and a pthread_t as the bytes of Thread::id,
// which these asserts make possible. Opening, reading, waiting and filling with random bytes retry
// after EINTR themselves; write_some hands every error to its caller. The caller holds each File
// until close_file and each Thread until join_thread.
static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t), "a pthread_t fits platform::Thread");
static_assert(sizeof(off_t) == 8, "64-bit file offsets (_FILE_OFFSET_BITS=64 on 32-bit systems)");

namespace platform {

namespace {

int fd_of(File file) { return static_cast<int>(file); }

// Fills the N bytes at TO from FILL, a read-like call; false when it fails.
template <typename Fill>
bool fill_all(unsigned char* to, std::size_t n, Fill fill) {
  // One call may give fewer bytes than asked: of 32 wanted, 20 may come, and the next round asks
  // for 12 at TO + 20. A return of 0 counts as failure, or the loop would never end.
  while (n > 0) {
    const ssize_t got = fill(to, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

OpenedFile open_for_reading(const char* name) {
  int fd;
  do fd = ::open(name, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return {};
  struct stat st;
  // Asks the descriptor, not the name, so type and size belong to the file just opened even if the
  // name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return {};
  }
  // An empty regular file gives 0, which stays distinct from the -1 of a pipe or terminal.
  return {fd, S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1};
}

std::int64_t read_at(File file, char* to, std::size_t n, std::int64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd_of(file), to, n, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::int64_t read_next(File file, char* to, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_of(file), to, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::int64_t file_size(File file) {
  struct stat st;
  return ::fstat(fd_of(file), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

void close_file(File file) { ::close(fd_of(file)); }

unsigned usable_cpus() {
  cpu_set_t set;
  unsigned cpus = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<unsigned>(CPU_COUNT(&set));
  if (cpus < 2) return 1;  // no quota makes it more: its files are not read
  const unsigned quota = cpu_quota();
  return quota ? std::min(cpus, quota) : cpus;
}

#if defined(__SANITIZE_THREAD__)
#define MTALLY_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MTALLY_THREAD_SANITIZER 1
#endif
#endif

#ifdef MTALLY_THREAD_SANITIZER
// ThreadSanitizer keeps about 900 KiB of its own in a thread's static TLS,
// which glibc adds to the stacks it makes but takes out of a given one.
bool start_thread(Thread& thread, void* (*run)(void*), void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const std::size_t stack = std::max(kThreadStack, static_cast<std::size_t>(PTHREAD_STACK_MIN));
  pthread_t id;
  const bool started =
      pthread_attr_setstacksize(&attr, stack) == 0 && pthread_create(&id, &attr, run, arg) == 0;
  pthread_attr_destroy(&attr);
  if (started) std::memcpy(&thread.id, &id, sizeof id);
  return started;
}
#else
bool start_thread(Thread& thread, void* (*run)(void*), void* arg) {
  // The stack is the program's own, behind a guard page, and unmapped at
  // the join: glibc keeps the stacks of ended threads for new ones, address
  // space that a limit on it would lack for the reading in order behind them.
  const long page_size = sysconf(_SC_PAGESIZE);
  const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
  const std::size_t stack = std::max(kThreadStack, static_cast<std::size_t>(PTHREAD_STACK_MIN));
  const std::size_t size = (stack + page - 1) / page * page + page;
  void* const mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return false;
  pthread_attr_t attr;
  bool started = false;
  if (mprotect(mapped, page, PROT_NONE) == 0 && pthread_attr_init(&attr) == 0) {
    pthread_t id;
    started = pthread_attr_setstack(&attr, static_cast<char*>(mapped) + page, size - page) == 0 &&
              pthread_create(&id, &attr, run, arg) == 0;
    pthread_attr_destroy(&attr);
    if (started) std::memcpy(&thread.id, &id, sizeof id);
  }
  if (!started) {
    munmap(mapped, size);
    return false;
  }
  thread.stack = mapped;
  thread.stack_size = size;
  return true;
}
#endif

void join_thread(Thread thread) {
  pthread_t id;
  std::memcpy(&id, &thread.id, sizeof id);
  pthread_join(id, nullptr);
  if (thread.stack) munmap(thread.stack, thread.stack_size);
}

void limit_thread_heaps() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 1);
  // Blocks of 16 KiB or more are mappings of their own, unmapped when they
  // are freed, and the heap grows by no more than it is asked for: the
  // threads' blocks, freed under the list's newer ones, would be address
  // space lacking for the reading in order behind them.
  mallopt(M_MMAP_THRESHOLD, 16 << 10);
  mallopt(M_TOP_PAD, 0);
#endif
}

InMemory file_in_memory(File file, std::int64_t size) {
#ifdef __linux__
  // The file mapped, never touched (so nothing is read), for mincore to
  // tell which pages of samples spread over it the page cache holds.
  constexpr std::uint64_t kSamples = 8, kSample = 64 * 1024;
  const long page_size = sysconf(_SC_PAGESIZE);
  if (size <= 0 || page_size <= 0 || static_cast<std::uint64_t>(size) > SIZE_MAX) return InMemory::kUnknown;
  const auto bytes = static_cast<std::size_t>(size), page = static_cast<std::size_t>(page_size);
  void* const map = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd_of(file), 0);
  if (map == MAP_FAILED) return InMemory::kUnknown;
  unsigned char resident[kSample / 4096];
  const std::size_t sample = std::min<std::size_t>(kSample, bytes) / page * page, n = sample / page;
  std::uint64_t pages = 0, cached = 0;
  bool told = n > 0 && n <= sizeof resident;
  for (std::uint64_t k = 0; told && k < kSamples; ++k) {
    const std::size_t offset = (bytes - sample) / kSamples * k / page * page;
    told = mincore(static_cast<char*>(map) + offset, sample, resident) == 0;
    pages += n;
    for (std::size_t i = 0; told && i < n; ++i) cached += resident[i] & 1u;
  }
  munmap(map, bytes);
  if (!told) return InMemory::kUnknown;
  // Seven in eight: a few pages read ahead of a cold file's reading, or
  // gone from a warm one, do not change its kind.
  return cached >= pages - pages / 8 ? InMemory::kYes : InMemory::kNo;
#else
  static_cast<void>(file);
  static_cast<void>(size);
  return InMemory::kUnknown;
#endif
}

void advise_huge_pages(void* p, std::size_t n) {
#ifdef MADV_HUGEPAGE
  // madvise takes whole pages: those that lie wholly within the bytes.
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + n) / page * page;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  static_cast<void>(p);
  static_cast<void>(n);
#endif
}

const char* last_byte(const char* p, std::size_t n, char c) {
#ifdef __GLIBC__
  return static_cast<const char*>(memrchr(p, c, n));
#else
  return last_byte_portable(p, n, c);
#endif
}

bool random_bytes(unsigned char* to, std::size_t n) {
  // When getrandom fails, the device fills the buffer again from its first byte, over anything
  // already written.
  if (fill_all(to, n, [](unsigned char* p, std::size_t k) { return getrandom(p, k, 0); })) return true;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fill_all(to, n, [fd](unsigned char* p, std::size_t k) { return ::read(fd, p, k); });
  ::close(fd);
  return ok;
}

std::int64_t write_some(int stream, const void* data, std::size_t n) { return ::write(stream, data, n); }

bool wait_writable(int stream) {
  // An error condition on the stream is left to the next write to report.
  pollfd wanted = {stream, POLLOUT, 0};
  while (::poll(&wanted, 1, -1) < 0)
    if (errno != EINTR) return false;
  return true;
}

int close_stream(int stream) { return ::close(stream); }

bool is_terminal(int stream) { return ::isatty(stream) == 1; }

void start_console() {}

void wait_forever() {
  // pause returns once a signal handler has run, hence the loop.
  for (;;) ::pause();
}

}  // namespace platform
