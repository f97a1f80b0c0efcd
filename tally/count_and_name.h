// The window scan: the count and the area name of each counted piece that
// the window reader has found in a window (TextWindow::hits).  Both the
// reading in order (log_scan.cc) and the chunks on worker threads
// (chunk_threads.cc) scan their windows with it.
#ifndef MTALLY_TALLY_COUNT_AND_NAME_H_
#define MTALLY_TALLY_COUNT_AND_NAME_H_

#include <cstddef>

#include "tally/edition.h"
#include "tally/log_pieces.h"

// A counted piece of a window: its name, LEN bytes in the window (no zero
// byte among them), and its count.
struct CountedPiece {
  const char* name;
  std::size_t len;
  Count count;
};

// Puts the counted pieces of WINDOW, from its hit FROM on, into OUT, ROOM
// of them at most; returns how many.  Only reads the window, and up to
// kWindowScanReadsBehind bytes behind it.
std::size_t scan_window(TextWindow window, std::size_t from, CountedPiece* out, std::size_t room);

// Calls F(const CountedPiece* pieces, std::size_t n) for the counted pieces
// of WINDOW, in file order, up to 64 at a time.  In batches, so that F,
// which adds to a tally, is compiled into the caller's loop and not called
// through a pointer for every piece.
template <typename F>
void for_each_counted_batch(TextWindow window, F&& f) {
  constexpr std::size_t kBatch = 64;
  CountedPiece batch[kBatch];
  for (std::size_t k = 0; k < window.hit_count;) {
    const std::size_t n = scan_window(window, k, batch, kBatch);
    f(static_cast<const CountedPiece*>(batch), n);
    k += n;
  }
}
// Calls F(const CountedPiece&) for every counted piece of WINDOW, in file
// order.
template <typename F>
void for_each_counted(TextWindow window, F&& f) {
  for_each_counted_batch(window, [&f](const CountedPiece* pieces, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) f(pieces[j]);
  });
}
// The name's end is looked for 32 bytes a step.
inline constexpr std::size_t kWindowScanReadsBehind = 31;

// The count of a counted piece, by the rule of read_count.  Nearly every
// count is a few digits at the seventh byte, right there or behind a few
// blanks: those are read with a handful of operations on 8 bytes, without
// a loop; anything else (other white space, a sign, no digit, 8 blanks or
// 8 digits or more) goes to read_count.  Reads 16 bytes at P.
Count count_at(const char* p);

// Reads a decimal number the way atol does: leading white space, one
// optional sign, digits up to the first non-digit, 32 bits wrapping.
// mtallyd keeps the low 16 bits.
Count read_count(const char* text);

#endif  // MTALLY_TALLY_COUNT_AND_NAME_H_
