#include "tally/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

Output report{1, nullptr};
Output errors{2, &report};

void Output::flush() {
  const char* p = buf;
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = true;
      len = 0;
      return;
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
}

Output& Output::operator<<(std::string_view text) {
  if (tied && tied->len) tied->flush();
  while (!text.empty()) {
    if (len == sizeof buf) flush();
    std::size_t n = std::min(text.size(), sizeof buf - len);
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
  *this << "\n";
  flush();
}
