// A log in text mode, a window of many whole pieces at a time, for the log
// scan: carriage returns are dropped as the file is read, and a Ctrl-Z byte
// ends the file (mtallyd) or the piece it stands in (mtallyp; where a piece
// would begin it ends the file).  A piece is the text up to and including
// the next newline, at most kPieceMax bytes of it.
#ifndef MTALLY_TALLY_LOG_PIECES_H_
#define MTALLY_TALLY_LOG_PIECES_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tally/file_source.h"
#include "tally/phrase_search.h"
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

class WindowReader {
 public:
  // The size of one read; a window holds at most that much and the few
  // hundred bytes of a piece carried over from the read before.
  static constexpr std::size_t kDefaultBlock = 256 * 1024;

  // A reader with its storage, for reads of BLOCK bytes (at least 1; small
  // ones are for tests), not yet reading anything.  When its storage cannot
  // be had and no new-handler is in force, std::bad_alloc leaves nothing
  // behind.
  explicit WindowReader(std::size_t block = kDefaultBlock);
  // A reader of SOURCE from where SOURCE stands.
  explicit WindowReader(FileSource& source, std::size_t block = kDefaultBlock) : WindowReader(block) {
    start(source);
  }
  WindowReader(const WindowReader&) = delete;
  WindowReader& operator=(const WindowReader&) = delete;

  // Reads SOURCE next, which must begin where a line begins, in the storage
  // this reader has; SOURCE stays the caller's, and must outlive the reading.
  void start(FileSource& source);

  // Sets WINDOW to the next stretch of whole pieces.  False when the file
  // has ended or a read failed (the source's failed() tells); a piece that
  // a failed read cuts short is dropped.
  bool next_window(TextWindow& window);

  // True when a Ctrl-Z ended the file's text before the end of the file.
  bool ended_by_ctrl_z() const { return ctrl_z_end_; }

 private:
  std::size_t take_text(std::size_t from, std::size_t to);
  std::size_t piece_cut();

  FileSource* source_ = nullptr;
  std::size_t block_size_;
  std::unique_ptr<char[]> storage_;  // the block and the room before and behind it, then the hits
  char* block_;                      // where each read goes
  char* text_;                       // the text, from a piece carried over on
  std::size_t pos_ = 0;              // offsets in the text: the next byte to hand out
  std::size_t end_ = 0;              // and the end of what has been read
  std::size_t searched_ = 0;         // the text before it has been searched for
  std::size_t last_line_ = 0;        // newlines; its last line's start
  PhraseHit* hits_;                  // room for a hit in every piece of a window
  bool ended_ = true;
  bool ctrl_z_end_ = false;
  bool zeros_ = false;  // PieceSearch::zeros, from the window before
};

#endif  // MTALLY_TALLY_LOG_PIECES_H_
