#include "tally/chunk_plan.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "tally/platform.h"

namespace {

constexpr std::size_t kProbe = 4096;

// Offset right behind the first newline in [from, to) of LOG; -1 when there
// is none or a read fails.
std::int64_t behind_first_newline(const FileSource& log, std::int64_t from, std::int64_t to) {
  char buf[kProbe];
  FileSource range = log.range(from, to);
  while (from < to) {
    const std::int64_t got = range.read(buf, kProbe);
    if (got <= 0) return -1;
    if (const void* lf = std::memchr(buf, '\n', static_cast<std::size_t>(got)))
      return from + (static_cast<const char*>(lf) - buf) + 1;
    from += got;
  }
  return -1;
}

// The N bytes at AT of LOG into TO; false when a read fails or the file
// ends before them.
bool read_whole(const FileSource& log, char* to, std::size_t n, std::int64_t at) {
  FileSource range = log.range(at, at + static_cast<std::int64_t>(n));
  for (std::size_t done = 0; done < n;) {
    const std::int64_t got = range.read(to + done, n - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Offset right behind the last newline in [from, to) of LOG; -1 when there
// is none or a read fails.
std::int64_t behind_last_newline(const FileSource& log, std::int64_t from, std::int64_t to) {
  char buf[kProbe];
  while (to > from) {
    const std::int64_t at = std::max<std::int64_t>(from, to - static_cast<std::int64_t>(kProbe));
    const std::size_t want = static_cast<std::size_t>(to - at);
    if (!read_whole(log, buf, want, at)) return -1;
    if (const char* lf = platform::last_byte(buf, want, '\n')) return at + (lf - buf) + 1;
    to = at;
  }
  return -1;
}

}  // namespace

std::int64_t chunk_start_near(const FileSource& log, std::int64_t at, std::int64_t floor, std::int64_t limit,
                              std::int64_t line_search) {
  // The byte before AT may be the newline itself.
  const std::int64_t from = std::max(at - 1, floor);
  const std::int64_t b = behind_first_newline(log, from, std::min(limit, from + line_search));
  return b > floor && b < limit ? b : -1;
}

std::vector<std::int64_t> plan_chunks(const FileSource& log, std::size_t chunk, std::int64_t line_search,
                                      std::size_t first, std::size_t firsts) {
  if (!first) first = chunk;
  assert(chunk > 0 && line_search > 0 && first <= chunk);
  const std::int64_t size = log.regular_size();
  std::vector<std::int64_t> bounds{0};
  const std::int64_t end = behind_last_newline(log, std::max<std::int64_t>(0, size - line_search), size);
  if (end <= 0) return {};
  const std::int64_t step = static_cast<std::int64_t>(chunk);
  const std::int64_t small = static_cast<std::int64_t>(first);
  const std::int64_t smalls = small * static_cast<std::int64_t>(firsts);
  for (std::int64_t at = small; at < end; at += at < smalls ? small : std::min(at, step)) {
    const std::int64_t b = chunk_start_near(log, at, bounds.back(), end, line_search);
    if (b >= 0) bounds.push_back(b);
  }
  bounds.push_back(end);
  return bounds;
}
