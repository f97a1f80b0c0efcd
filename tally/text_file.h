// A text file read in DOS text mode, one piece at a time: carriage returns
// are dropped as the file is read, and a Ctrl-Z byte ends the file (mtallyd)
// or the piece it stands in (mtallyp; at the start of a read it ends the
// file).  A piece is the text up to and including the next newline, at most
// kPieceMax bytes of it.
#ifndef MTALLY_TALLY_TEXT_FILE_H_
#define MTALLY_TALLY_TEXT_FILE_H_

#include <cstddef>

// Both readers use a line buffer of this size; a piece fills at most
// kPieceMax bytes of it and is ended by a zero byte.
inline constexpr int kLineBuffer = 512;
inline constexpr int kPieceMax = kLineBuffer - 2;

class TextFile {
 public:
  // Opens NAME for reading.  Null when it cannot be opened, or when it is a
  // directory (which would open, and then fail every read).
  static TextFile* open(const char* name);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Reads the next piece into LINE, which has room for kLineBuffer bytes,
  // and ends it with a zero byte.  Returns its length (zero bytes inside it
  // included), or -1 when the file has ended or a read failed; a piece that
  // a failed read cuts short is dropped.
  int read_piece(char* line);

  // True once a read of the file failed (end of file is no failure).
  bool failed() const { return failed_; }

 private:
  explicit TextFile(int fd);
  bool fill();

  int fd_;
  char* block_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

#endif  // MTALLY_TALLY_TEXT_FILE_H_
