// Line-buffered output on a file descriptor.  Every line is handed to the
// kernel at its newline, so the report and the messages keep program order
// when both streams go to one file.
#ifndef MTALLY_TALLY_OUTPUT_H_
#define MTALLY_TALLY_OUTPUT_H_

#include <cstddef>
#include <string_view>

// Inserted into an Output, ends the line and flushes it.
struct EndOfLine {};
inline constexpr EndOfLine eol{};

struct Output {
  int fd;
  // Flushed before this stream writes anything (the error stream is tied
  // to the report stream).
  Output* tied;
  bool failed = false;  // a write failed; the text is lost
  std::size_t len = 0;
  char buf[8192] = {};

  Output& operator<<(std::string_view text);
  Output& operator<<(const char* text) { return *this << std::string_view(text); }
  Output& operator<<(long long value);
  Output& operator<<(int value) { return *this << static_cast<long long>(value); }
  Output& operator<<(short value) { return *this << static_cast<long long>(value); }
  Output& operator<<(EndOfLine) {
    end_line();
    return *this;
  }
  // Ends the line and flushes it.
  void end_line();
  void flush();
};

// Writes VALUE in decimal, with a leading minus when negative, to OUT
// (room for kDecimalMax bytes) and returns its length.
inline constexpr int kDecimalMax = 20;
int format_decimal(long long value, char* out);

extern Output report;  // standard output: the report lines only
extern Output errors;  // standard error: banner, usage, messages, traces

#endif  // MTALLY_TALLY_OUTPUT_H_
