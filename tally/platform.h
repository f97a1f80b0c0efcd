// What the library asks of the operating system and its C library, in one
// place: one implementation for POSIX systems (platform_posix.cc, with
// the CPU quota of cpu_quota.cc) and one for Windows (platform_windows.cc);
// the build compiles the one for its target.  No other file of the library
// calls the system or asks which one it runs on.
//
// Files are read in one of two ways, fixed when they are opened.  A regular
// file is read by positioned reads only, at offsets the reader keeps
// itself: no read depends on a file position or moves one that another
// reader counts on (on Windows a read at an offset moves the file pointer,
// where POSIX pread leaves it), so any number of readers can share one open
// file.  Any other file (a pipe, a terminal, a device) has no offsets to
// read at and is read sequentially, by one reader.  Offsets and sizes are
// 64 bits on every system.
#ifndef MTALLY_TALLY_PLATFORM_H_
#define MTALLY_TALLY_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The end of every line of the report and the messages: the console
// convention of the system, CR LF on Windows.
#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using File = std::intptr_t;
inline constexpr File kNoFile = -1;

struct OpenedFile {
  File file = kNoFile;             // kNoFile when it could not be opened
  std::int64_t regular_size = -1;  // the size of a regular file, -1 for any other
};

// Opens the file named NAME (UTF-8) for reading, in binary.  Refuses a
// directory, which would open on POSIX and then fail every read.
OpenedFile open_for_reading(const char* name);

// Reads up to N bytes at OFFSET of a regular file into TO; the file's
// position is no part of it.  Returns how many were read, 0 at the end of
// the file, -1 when the read failed.  Interrupted reads are retried.
std::int64_t read_at(File file, char* to, std::size_t n, std::int64_t offset);

// Reads up to N bytes of any other file, from where the last read ended.
// Returns as read_at does.
std::int64_t read_next(File file, char* to, std::size_t n);

// The size of the open regular file FILE now, -1 when it cannot be told.
std::int64_t file_size(File file);

void close_file(File file);

// Whether nearly all of the first SIZE bytes of the open regular file FILE
// are in the system's memory (its page cache), so that reading them waits
// for no disk, as samples of it tell: kUnknown where the system cannot say
// (systems other than Linux, a file it will not map).  Only a hint: the
// parallel scan sizes its chunks by it.
enum class InMemory { kYes, kNo, kUnknown };
InMemory file_in_memory(File file, std::int64_t size);

// How many processors this process may use: the ones its affinity allows,
// capped by a CPU quota where the system has one.  At least 1.
unsigned usable_cpus();

// A thread: a pthread_t on POSIX, a HANDLE on Windows.
struct Thread {
  std::uintptr_t id = 0;
  void* stack = nullptr;  // POSIX: the mapping of its stack
  std::size_t stack_size = 0;
};
// The stack of every thread the program starts.  A window scan and a merge
// into the list go a few KiB deep; the system's default, often 8 MiB, would
// be address space that the threads never touch but that counts against a
// limit on it.
inline constexpr std::size_t kThreadStack = 128 * 1024;
// Starts RUN(ARG) on a new thread with a stack of kThreadStack (the
// system's least where that is more); false when the system gives none.
bool start_thread(Thread& thread, void* (*run)(void*), void* arg);
// Waits for the thread to end, and lets it go.
void join_thread(Thread thread);
// Makes the threads share one heap, where the C library would give each
// its own: glibc's take 64 MiB of address space each, which a limit on it
// would then lack for the reading in order; and gives larger blocks back
// to the system when they are freed.  Called before they start.
void limit_thread_heaps();

// Asks that the N bytes at P, not yet touched, be given huge pages where the
// system has them (a large table then misses less in the processor's
// translation cache); nothing elsewhere.  Only advice: nothing fails.
void advise_huge_pages(void* p, std::size_t n);

// The last byte C among the N bytes at P; null when none is C.  memrchr's
// job, which glibc does many bytes a step and not every C library has.
const char* last_byte(const char* p, std::size_t n, char c);

// Fills the N bytes at TO from the system's random source; false when it
// has none that works.
bool random_bytes(unsigned char* to, std::size_t n);

// The standard streams, by their descriptor (1 and 2).  One write of up to
// N bytes: the count written, or -1 with errno set (EINTR, EAGAIN and
// EWOULDBLOCK mean "try again").
std::int64_t write_some(int stream, const void* data, std::size_t n);
// Waits until STREAM takes bytes again after EAGAIN; false when it cannot.
bool wait_writable(int stream);
// 0, or -1 with errno set (EBADF for a stream that was never open).
int close_stream(int stream);
bool is_terminal(int stream);
// Makes a console show the streams' bytes as UTF-8 (Windows consoles take
// a code page); nothing elsewhere.
void start_console();

// Blocks the calling thread for ever.
[[noreturn]] void wait_forever();

#ifdef _WIN32
// A command-line word or file name from Windows (UTF-16) as UTF-8.  Unpaired
// surrogates are kept (as WTF-8), so that every name converts back.
std::string utf8_of(const wchar_t* wide);
#endif

}  // namespace platform

#endif  // MTALLY_TALLY_PLATFORM_H_
