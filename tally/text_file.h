// A text file read in DOS text mode, one piece at a time: carriage returns
// are dropped as the file is read, and a Ctrl-Z byte ends the file (mtallyd)
// or the piece it stands in (mtallyp; at the start of a read it ends the
// file).  A piece is the text up to and including the next newline, at most
// kPieceMax bytes of it.
//
// The file can be read in two ways, never both on one file: piece by piece
// into a line buffer (read_piece), or a window of many whole pieces at a
// time, in the reader's block (next_window), for the log scan.
#ifndef MTALLY_TALLY_TEXT_FILE_H_
#define MTALLY_TALLY_TEXT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tally/piece_search.h"
#include "tally/platform.h"
#include "tally/text_rules.h"

// A stretch of whole pieces of the file as the text-mode reading delivers
// them, with the pieces still standing one behind the other:
// - it begins where a piece begins, and it ends where a piece ends (or
//   where the file ends);
// - a piece ends behind a newline, or when it has reached kPieceMax bytes
//   counted from the window's start or from a newline, whichever comes
//   first;
// - a Ctrl-Z that ends a piece in mtallyp stands there as a newline;
// - every carriage return has been dropped, except one directly before a
//   newline.  Such a carriage return ends its line's text; it can be part
//   of no phrase, count or name, and where it makes a piece boundary fall
//   one byte early, the next piece holds only the newline.
// The reader has searched the window as it checked it (find_pieces): HITS
// are its pieces that count, in order.  The window is only read.
// kWindowSlack bytes behind it may be read as well; what they hold means
// nothing.  All of it stays valid until the next call of next_window.
inline constexpr std::size_t kWindowSlack = 128;
struct TextWindow {
  const char* data = nullptr;
  std::size_t size = 0;
  const PhraseHit* hits = nullptr;
  std::size_t hit_count = 0;
};

class TextFile {
 public:
  // The size of one read; a window holds at most that much and the few
  // hundred bytes of a piece carried over from the read before.
  static constexpr std::size_t kDefaultBlock = 256 * 1024;

  // Opens NAME for reading.  Null when it cannot be opened, or when it is a
  // directory (which would open, and then fail every read).  BLOCK, the size
  // of one read, is for tests; it must be at least 1.  A regular file is
  // read at offsets the reader keeps (platform.h), any other sequentially.
  //
  // A regular file that ends before the size it had here has been cut
  // while it was read (a log rotated by copy and truncate): that end is a
  // failed read at that offset.  One that has grown is read to its new end.
  static TextFile* open(const char* name, std::size_t block = kDefaultBlock);
  // A reader of the bytes [BEGIN, END) of the open regular file FILE, read
  // at offsets, so that several readers can share one open file.  BEGIN
  // must be where a line begins.  The file stays open.  Reaching END is the
  // end of this reader's file; the file ending before END means it was cut
  // short under us, which counts as a failed read.  When its storage cannot
  // be had and no new-handler is in force, std::bad_alloc leaves nothing
  // behind.
  TextFile(platform::File file, std::int64_t begin, std::int64_t end, std::size_t block = kDefaultBlock);
  // Makes such a reader read [BEGIN, END) next, from the start, in the
  // storage it has.
  void read_range(std::int64_t begin, std::int64_t end);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Reads the next piece into LINE, which has room for kLineBuffer bytes,
  // and ends it with a zero byte.  Returns its length (zero bytes inside it
  // included), or -1 when the file has ended or a read failed; a piece that
  // a failed read cuts short is dropped.
  int read_piece(char* line);

  // Sets WINDOW to the next stretch of whole pieces.  False when the file
  // has ended or a read failed; a piece that a failed read cuts short is
  // dropped.
  bool next_window(TextWindow& window);

  // True once a read of the file failed (end of file is no failure).
  bool failed() const { return failed_; }
  // True when a Ctrl-Z ended the file's text before the end of the file.
  bool ended_by_ctrl_z() const { return ctrl_z_end_; }

  platform::File file() const { return file_; }
  // The file's size when it is a regular file, -1 otherwise (pipes, FIFOs,
  // devices: files whose size says nothing of what they will deliver).
  std::int64_t regular_size() const { return regular_size_; }

  // Before anything has been read: go on reading at OFFSET, where a line
  // begins (the file's size from the open still marks where it may end).  False when the file cannot seek
  // there (the file then reads as failed).
  bool skip_to(std::int64_t offset);
  // Ends the text here, as a Ctrl-Z or a failed read would have.
  void end_early(bool failed);

 private:
  TextFile(platform::File file, std::size_t block);
  bool fill();
  std::int64_t read_block(char* to, std::size_t n);
  std::size_t take_text(std::size_t from, std::size_t to);
  std::size_t piece_cut();

  platform::File file_;
  bool owns_file_ = true;
  bool ranged_ = false;  // read from at_ up to limit_
  std::int64_t at_ = 0;  // where the next read begins, in either way of reading
  std::int64_t limit_ = 0;
  std::int64_t regular_size_ = -1;
  std::size_t block_size_;
  std::unique_ptr<char[]> storage_;    // the block and the room before and behind it
  char* block_;                        // where each read goes (read_piece: all of the text)
  char* text_;                         // next_window: the text, from a piece carried over on
  std::size_t pos_ = 0;                // offsets in the text: the next byte to hand out
  std::size_t end_ = 0;                // and the end of what has been read
  std::size_t searched_ = 0;           // next_window: the text before it has been
  std::size_t last_line_ = 0;          // searched for newlines; its last line's start
  std::unique_ptr<PhraseHit[]> hits_;  // room for a hit in every piece of a window
  bool ended_ = false;
  bool failed_ = false;
  bool ctrl_z_end_ = false;
};

#endif  // MTALLY_TALLY_TEXT_FILE_H_
