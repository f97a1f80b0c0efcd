#include "tally/output.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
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

Output& Output::operator<<(long long value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  return *this << std::string_view(digits, static_cast<std::size_t>(result.ptr - digits));
}

void Output::end_line() {
  *this << "\n";
  flush();
}
