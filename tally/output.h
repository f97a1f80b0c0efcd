// Output in lines on a file descriptor.  On a terminal every line is handed
// to the kernel at its newline; anywhere else (a file, a pipe) the lines are
// gathered into large writes.  The report and the message stream are tied to
// each other: before one takes text, whatever the other holds is written, so
// at most one of them holds text at any time and the two keep program order
// when both go to one file.  After its first failed write a stream writes
// nothing more, so what reached its file is an exact prefix of its text.
#ifndef MTALLY_TALLY_OUTPUT_H_
#define MTALLY_TALLY_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tally/platform.h"

// Inserted into an Output, ends the line (platform::kLineEnd); on a terminal it also
// flushes.
struct EndOfLine {};
inline constexpr EndOfLine eol{};

struct Output {
  static constexpr std::size_t kBufferSize = 1 << 16;
  int fd;
  Output* tied;          // written out before this stream takes text
  char* buf;             // kBufferSize bytes
  bool batched = false;  // lines gathered into large writes (set by start_output)
  bool failed = false;   // a write failed; this and all later text is lost
  // The system calls, replaced by fakes in tests.
  std::int64_t (*write_call)(int, const void*, std::size_t) = platform::write_some;
  int (*close_call)(int) = platform::close_stream;
  std::size_t len = 0;

  Output& operator<<(std::string_view text);
  Output& operator<<(const char* text) { return *this << std::string_view(text); }
  Output& operator<<(long long value);
  Output& operator<<(int value) { return *this << static_cast<long long>(value); }
  Output& operator<<(short value) { return *this << static_cast<long long>(value); }
  Output& operator<<(EndOfLine) {
    end_line();
    return *this;
  }
  // Ends the line, and flushes unless the stream is batched.
  void end_line();
  // Writes all it holds: short writes are continued, EINTR retried, EAGAIN
  // waited out (platform::wait_writable).
  void flush();
  // Flushes and closes the descriptor.  Returns false when text was lost: a
  // write failed, or close reported an error (some file systems report write
  // errors only there).  A descriptor that was never open loses nothing.
  bool close();
};

// Writes VALUE in decimal, with a leading minus when negative, to OUT
// (room for kDecimalMax bytes) and returns its length.
inline constexpr int kDecimalMax = 20;
int format_decimal(long long value, char* out);

extern Output report;  // standard output: the report lines only
extern Output errors;  // standard error: banner, usage, messages, traces

// Batches each of the two streams that is not a terminal.  Called once, at
// start-up, before anything is written.
void start_output();

#endif  // MTALLY_TALLY_OUTPUT_H_
