#include "tally/output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

// The buffers apart from the streams, so that they are zero bytes in .bss
// and not 128 KiB in every binary's .data.
namespace {
char report_buffer[Output::kBufferSize];
char errors_buffer[Output::kBufferSize];
}  // namespace

extern Output errors;
Output report{1, &errors, report_buffer};
Output errors{2, &report, errors_buffer};

void start_output() {
  platform::start_console();
  for (Output* out : {&report, &errors}) out->batched = !platform::is_terminal(out->fd);
}

namespace {

// After a write of N <= 0 bytes to FD: whether to write again.
bool write_again(std::int64_t n, int fd) {
  if (n == 0) return false;  // no progress and no reason: give up
  if (errno == EINTR) return true;
  return (errno == EAGAIN || errno == EWOULDBLOCK) && platform::wait_writable(fd);
}

}  // namespace

void Output::flush() {
  std::size_t done = 0;
  while (done < len && !failed) {
    const std::int64_t n = write_call(fd, buf + done, len - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (!write_again(n, fd))
      failed = true;
  }
  len = 0;
}

bool Output::close() {
  flush();
  if (close_call(fd) != 0 && errno != EBADF) failed = true;
  fd = -1;
  return !failed;
}

Output& Output::operator<<(std::string_view text) {
  if (tied && tied->len) tied->flush();
  while (!text.empty() && !failed) {
    if (len == kBufferSize) {
      flush();
      continue;
    }
    std::size_t n = std::min(text.size(), kBufferSize - len);
    std::memcpy(buf + len, text.data(), n);
    len += n;
    text.remove_prefix(n);
  }
  return *this;
}

int format_decimal(long long value, char* out) {
  // Digits of the magnitude, built backwards in unsigned arithmetic so that
  // the most negative value needs no special case.
  unsigned long long magnitude = static_cast<unsigned long long>(value);
  if (value < 0) magnitude = 0ull - magnitude;
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  int len = 0;
  if (value < 0) out[len++] = '-';
  while (n) out[len++] = digits[--n];
  return len;
}

Output& Output::operator<<(long long value) {
  char text[kDecimalMax];
  return *this << std::string_view(text, static_cast<std::size_t>(format_decimal(value, text)));
}

void Output::end_line() {
  *this << platform::kLineEnd;
  if (!batched) flush();
}
