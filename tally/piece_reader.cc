#include "tally/piece_reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "tally/text_rules.h"

PieceReader::PieceReader(FileSource& source, std::size_t block)
    : source_(source), block_size_(std::max<std::size_t>(block, 1)), block_(new char[block_size_]) {}

// Refills the block; false at the end of the file or when the read fails.
bool PieceReader::fill() {
  pos_ = end_ = 0;
  const std::int64_t n = source_.read(block_.get(), block_size_);
  if (n > 0) {
    end_ = static_cast<std::size_t>(n);
    return true;
  }
  ended_ = true;
  return false;
}

int PieceReader::read_piece(char* line) {
  if (ended_) return -1;
  std::size_t n = 0;
  while (n < kPieceMax) {
    if (pos_ == end_ && !fill()) break;
    const char* p = block_.get() + pos_;
    std::size_t avail = std::min(end_ - pos_, kPieceMax - n);
    std::size_t i = 0;
    while (i < avail && p[i] != '\n' && p[i] != '\r' && p[i] != kCtrlZ) ++i;
    std::memcpy(line + n, p, i);
    n += i;
    pos_ += i;
    if (i == avail) continue;
    char c = p[i];
    ++pos_;
    if (c == '\r') continue;  // dropped; takes no room in the piece
    if (c == '\n') {
      line[n++] = '\n';
      break;
    }
    // Ctrl-Z: it ends the file, or only the piece it stands in.
    if (ctrl_z_ends_file(n)) ended_ = true;
    break;
  }
  if (source_.failed() || n == 0) return -1;
  assert(n <= kPieceMax);
  line[n] = '\0';
  return static_cast<int>(n);
}
