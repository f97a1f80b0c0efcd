// What the library asks of the operating system, in one place: one
// implementation for POSIX systems (platform_posix.cc) and one for Windows
// (platform_windows.cc); the build compiles the one for its target.  No
// other file of the library calls the system.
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

namespace platform {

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

// How many processors this process may use: the ones its affinity allows,
// capped by a CPU quota where the system has one.  At least 1.
unsigned usable_cpus();

// A thread: a pthread_t on POSIX, a HANDLE on Windows.
struct Thread {
  std::uintptr_t id = 0;
};
// Starts RUN(ARG) on a new thread with a stack of at least STACK bytes (the
// system's least where that is more); false when the system gives none.
bool begin_thread(Thread& thread, void* (*run)(void*), void* arg, std::size_t stack);
// Waits for the thread to end, and lets it go.
void end_thread(Thread thread);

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
