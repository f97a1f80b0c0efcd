// A file in text mode, one piece at a time into a line buffer, for the
// area list: carriage returns are dropped as the file is read, and a Ctrl-Z
// byte ends the file (mtallyd) or the piece it stands in (mtallyp; at the
// start of a piece it ends the file).  A piece is the text up to and
// including the next newline, at most kPieceMax bytes of it.
#ifndef MTALLY_TALLY_PIECE_READER_H_
#define MTALLY_TALLY_PIECE_READER_H_

#include <cstddef>
#include <memory>

#include "tally/file_source.h"
#include "tally/text_rules.h"

class PieceReader {
 public:
  static constexpr std::size_t kDefaultBlock = 256 * 1024;

  // Reads SOURCE, which nothing has read yet, in reads of BLOCK bytes
  // (at least 1; small ones are for tests).  SOURCE stays the caller's.
  explicit PieceReader(FileSource& source, std::size_t block = kDefaultBlock);

  // Reads the next piece into LINE, which has room for kLineBuffer bytes,
  // and ends it with a zero byte.  Returns its length (zero bytes inside it
  // included), or -1 when the file has ended or a read failed
  // (source.failed() tells which); a piece that a failed read cuts short is
  // dropped.
  int read_piece(char* line);

 private:
  bool fill();

  FileSource& source_;
  const std::size_t block_size_;
  std::unique_ptr<char[]> block_;
  std::size_t pos_ = 0;  // the next byte to hand out
  std::size_t end_ = 0;  // the end of what has been read
  bool ended_ = false;
};

#endif  // MTALLY_TALLY_PIECE_READER_H_
