/*
 * Delivers a file's bytes in order: regular files by positioned reads at a private offset, others
 * by the system's next read. An empty positioned read is checked against the file's current size
 * before it counts as the end. The first failure sticks, so later calls return -1 without reading.
 */
#include "tally/file_source.h"

#include <algorithm>
#include <cassert>
#include <cerrno>

FileSource* FileSource::open(const char* name) {
  const platform::OpenedFile opened = platform::open_for_reading(name);
  if (opened.file == platform::kNoFile) return nullptr;
  return new FileSource(opened.file, opened.regular_size, true);
}

FileSource::FileSource(platform::File file, std::int64_t regular_size, bool owns)
    : file_(file), owns_(owns), regular_size_(regular_size), expected_end_(regular_size) {}

// END also becomes the expected end, so a file that stops short of it reads as cut.
FileSource::FileSource(platform::File file, std::int64_t begin, std::int64_t end)
    : FileSource(file, end, false) {
  assert(0 <= begin && begin <= end);
  at_ = begin;
  limit_ = end;
}

FileSource::~FileSource() {
  if (owns_) platform::close_file(file_);
}

void FileSource::start_at(std::int64_t offset) {
  assert(regular_size_ >= 0 && !read_any_ && limit_ == INT64_MAX && offset >= 0);
  at_ = offset;
}

bool FileSource::cut_here() const {
  if (at_ >= expected_end_) return false;
  const std::int64_t now = platform::file_size(file_);
  return now < 0 || now < expected_end_;
}

std::int64_t FileSource::read(char* to, std::size_t n) {
  assert(n > 0);
  if (failed_) return -1;
  read_any_ = true;
  std::int64_t got;
  if (regular_size_ < 0) {
    got = platform::read_next(file_, to, n);
  } else {
    if (at_ >= limit_) return 0;
    n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), limit_ - at_));
    got = read_at(file_, to, n, at_);
    // An empty read is the end only when the next one at the same offset is
    // empty too: a cut that was written back before the size was looked at
    // leaves bytes there.
    if (got == 0) {
      // Opened at 4096 bytes and empty at offset 10: a size now of 5 fails at once, while 4096
      // leads to the second read.
      bool cut = cut_here();
      if (!cut) {
        got = read_at(file_, to, n, at_);
        cut = got == 0 && cut_here();
      }
      if (cut) {
        // An empty read sets no errno itself.
        errno = EIO;
        got = -1;
      }
    }
    if (got > 0) at_ += got;
  }
  if (got < 0) failed_ = true;
  return got;
}
