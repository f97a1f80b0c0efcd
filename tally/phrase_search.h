// The searches of the log scan: the pieces of a window that hold the phrase
// "new messages in", and the end of a word.  The piece search has one
// implementation per VectorLevel (tally/cpu.h) and uses the one in force;
// the word search is inline, with SSE2 on x86 and plain C++ elsewhere.
#ifndef MTALLY_TALLY_PHRASE_SEARCH_H_
#define MTALLY_TALLY_PHRASE_SEARCH_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tally/cpu.h"
#include "tally/edition.h"

inline constexpr char kPhrase[] = "new messages in";
inline constexpr std::size_t kPhraseLen = sizeof kPhrase - 1;

inline bool is_phrase(const char* p) { return std::memcmp(p, kPhrase, kPhraseLen) == 0; }

// A piece of a window that counts: where it begins, and where the first
// phrase in it begins.  A window holds less than 4 GiB.
struct PhraseHit {
  std::uint32_t piece;
  std::uint32_t at;
};

// What find_pieces carries over the text of one window, from one call to
// the next.  The search begins at the window's start, which begins a line.
struct PieceSearch {
  PhraseHit* hits = nullptr;  // the counted pieces found so far, in order
  std::size_t count = 0;
  std::size_t line = 0;               // a line's start, and no newline stands
  std::size_t looked = 0;             // between it and here
  std::size_t last_piece = SIZE_MAX;  // the piece of the last phrase
  std::size_t zero_end = 0;           // one past the last zero byte seen, 0: none
};

// Searches the text of a window from SEARCH.line to SIZE in one pass, 64
// bytes a step: the newlines give every phrase its line and piece (a piece
// ends behind a newline or kPieceMax bytes after its line's first piece
// began), the zero bytes tell the pieces whose phrase stands behind one, and
// the bytes that the text-mode reading must still deal with (a Ctrl-Z, or a
// carriage return that no newline follows) stop the search.  Appends the
// counted pieces to SEARCH.hits: for each piece that holds the phrase wholly,
// with no zero byte before it, the first such phrase.
//
// Returns SIZE when no such byte stands in the text; else the offset of the
// first one, with SEARCH left at the start of its line (both line and
// looked) as if that line had not been searched: once the reader has
// brought the text from there into window form, a call from SEARCH.line
// goes on.  Reads D[SIZE] and up to 80 bytes behind SIZE.
std::size_t find_pieces(const char* d, std::size_t size, PieceSearch& search);

#if MTALLY_X86
// The bytes of V that end a word, as a mask: bytes up to 32, compared
// unsigned in mtallyp and signed in mtallyd (where 128-255 are negative).
inline unsigned word_ends(__m128i v) {
  const __m128i space = _mm_set1_epi8(32);
  if (kHighBytesSeparate)
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, space))) & 0xffffu;
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, space), space)));
}
#endif

// End of the run of word bytes that begins at FROM, LIMIT at the latest.
// Looks at 32 bytes in one step, which holds nearly every area name, so
// that the length of a name decides no branch.  May read 31 bytes behind
// LIMIT.
inline std::size_t word_end(const char* d, std::size_t from, std::size_t limit) {
#if MTALLY_X86
  for (; from < limit; from += 32) {
    const __m128i* p = reinterpret_cast<const __m128i*>(d + from);
    const unsigned mask = word_ends(_mm_loadu_si128(p)) | word_ends(_mm_loadu_si128(p + 1)) << 16;
    if (mask) return std::min(from + static_cast<std::size_t>(__builtin_ctz(mask)), limit);
  }
  return limit;
#else
  while (from < limit && is_word_byte(d[from])) ++from;
  return from;
#endif
}

#endif  // MTALLY_TALLY_PHRASE_SEARCH_H_
