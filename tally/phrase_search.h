// The piece search: the pieces of a window that hold the phrase, found in
// the one pass that also checks the window's bytes for the text-mode rules.
// One implementation per VectorLevel (tally/cpu.h).
#ifndef MTALLY_TALLY_PHRASE_SEARCH_H_
#define MTALLY_TALLY_PHRASE_SEARCH_H_

#include <cstddef>
#include <cstdint>

#include "tally/text_rules.h"

// A piece of a window that counts: where it begins, and where the first
// phrase in it begins.  A window holds less than 4 GiB.
struct PhraseHit {
  std::uint32_t piece;
  std::uint32_t at;
};

// What find_pieces carries over the text of one window, from one call to
// the next.  The search begins at the window's start, which begins a
// piece: the pieces are counted from there as from a line's start.
struct PieceSearch {
  PhraseHit* hits = nullptr;  // the counted pieces found so far, in order
  std::size_t count = 0;
  std::size_t line = 0;               // a line's start, and no newline stands
  std::size_t looked = 0;             // between it and here
  std::size_t last_piece = SIZE_MAX;  // the piece of the last phrase
  std::size_t zero_end = 0;           // one past the last zero byte seen, 0: none
  // Whether the last stretch searched held zero bytes (kSearchStretch):
  // the next is then searched by the exact steps alone.  A reader hands it
  // on from one window to the next.
  bool zeros = false;
};

// Searches the text of a window from SEARCH.line to SIZE in one pass, 64
// bytes a step: each phrase's line start, looked for back from the phrase,
// gives its piece (a piece ends behind a newline or kPieceMax bytes after
// its line's first piece began), the zero bytes tell the pieces whose
// phrase stands behind one, and
// the bytes that the text-mode reading must still deal with (a Ctrl-Z, or a
// carriage return that no newline follows) stop the search.  Appends the
// counted pieces to SEARCH.hits: for each piece that holds the phrase wholly,
// with no zero byte before it, the first such phrase.
//
// Returns SIZE when no such byte stands in the text; else the offset of the
// first one, with SEARCH left at the start of its line (both line and
// looked) as if that line had not been searched: once the reader has
// brought the text from there into window form, a call from SEARCH.line
// goes on.  Reads D[SIZE] and up to kPieceSearchReadsBehind bytes behind
// SIZE.  SEARCH.hits has room for SIZE / kPhraseLen + 1 hits.
std::size_t find_pieces(const char* d, std::size_t size, PieceSearch& search);
// The search looks whether a stretch of text holds a byte for the
// text-mode reading (or a zero byte) once for every kSearchStretch bytes
// from where it began, and goes over such a stretch again step by step;
// tests put bytes at the seams of the stretches.
inline constexpr std::size_t kSearchStretch = 16 * 1024;

// A step may begin at SIZE - 1 and reads 64 bytes and the phrase
// candidates' last byte behind them.
inline constexpr std::size_t kPieceSearchReadsBehind = 64 + kCandidateLast + 1;

#endif  // MTALLY_TALLY_PHRASE_SEARCH_H_
