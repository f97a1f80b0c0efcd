// The reads of one open file, as bytes: what the text-mode readers
// (piece_reader.h, log_pieces.h) read from.  Three kinds:
// - a regular file, read at offsets that this source keeps (platform.h),
//   so that other sources can read the same open file at once;
// - any other file (a pipe, a terminal, a device), read in order;
// - a range of an open regular file, for a chunk of the parallel scan.
//
// A regular file that ends before the size it had at the open (a range:
// before its end) has been cut while it was read (a log rotated by copy and
// truncate): that end is a failed read.  Where the file's size has not
// shrunk, the file may have been cut and written back between the read and
// the look at its size, so the same offset is read once more: bytes there
// are read on, as what the file holds then; only a second empty read, with
// the size still not smaller, is the end of the file (a sysfs attribute
// says 4096 and holds a few bytes).  One that has grown is read to its new
// end.
#ifndef MTALLY_TALLY_FILE_SOURCE_H_
#define MTALLY_TALLY_FILE_SOURCE_H_

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "tally/platform.h"

class FileSource {
 public:
  // Opens NAME for reading.  Null when it cannot be opened, or when it is a
  // directory (which would open, and then fail every read).
  static FileSource* open(const char* name);
  // The bytes [BEGIN, END) of the open regular file FILE, which stays open
  // and is not this source's to close.
  FileSource(platform::File file, std::int64_t begin, std::int64_t end);
  ~FileSource();
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // The bytes [BEGIN, END) of this open regular file, as a source of their
  // own that reads them by their own offsets and is cut, as this one is,
  // when the file ends before END.  This source stays open while it is used.
  FileSource range(std::int64_t begin, std::int64_t end) const {
    assert(regular_size_ >= 0);
    return FileSource(file_, begin, end);
  }

  // Before anything has been read from a regular file: the reading begins
  // at OFFSET (the size at the open still marks where it may end).
  void start_at(std::int64_t offset);

  // Reads up to N bytes (N > 0) into TO: how many, 0 at the end, -1 when
  // the read failed (and every read after it).
  std::int64_t read(char* to, std::size_t n);

  // True once a read failed (the end of the file is no failure).
  bool failed() const { return failed_; }
  platform::File file() const { return file_; }
  // The size at the open of a regular file, -1 for any other.
  std::int64_t regular_size() const { return regular_size_; }
  // Where the next read of a regular file begins.
  std::int64_t offset() const { return at_; }

  // The positioned read of every source of a regular file: platform::read_at,
  // unless a test puts one with a fault in its place before any source reads.
  using ReadAt = std::int64_t (*)(platform::File file, char* to, std::size_t n, std::int64_t offset);
  static inline ReadAt read_at = platform::read_at;

 private:
  FileSource(platform::File file, std::int64_t regular_size, bool owns);
  // Whether the file now reads as cut at this source's offset: before its
  // expected end, with its size below that end or not to be told.
  bool cut_here() const;

  const platform::File file_;
  const bool owns_;
  const std::int64_t regular_size_;
  std::int64_t at_ = 0;
  // A regular file reads as cut when it ends before this.
  std::int64_t expected_end_;
  // And it is read no further than this: the end of a range.
  std::int64_t limit_ = INT64_MAX;
  bool read_any_ = false;
  bool failed_ = false;
};

#endif  // MTALLY_TALLY_FILE_SOURCE_H_
