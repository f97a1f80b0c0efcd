#include "tally/count_and_name.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "tally/bits.h"
#include "tally/cpu.h"
#include "tally/phrase_search.h"
#include "tally/text_rules.h"

static_assert(kWindowSlack >= kWindowScanReadsBehind);

namespace {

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
// that the length of a name decides no branch.  May read
// kWindowScanReadsBehind bytes behind LIMIT.
inline std::size_t word_end(const char* d, std::size_t from, std::size_t limit) {
#if MTALLY_X86
  for (; from < limit; from += 32) {
    const __m128i* p = reinterpret_cast<const __m128i*>(d + from);
    const unsigned mask = word_ends(_mm_loadu_si128(p)) | word_ends(_mm_loadu_si128(p + 1)) << 16;
    if (mask) return std::min(from + static_cast<std::size_t>(ctz32(mask)), limit);
  }
  return limit;
#else
  while (from < limit && is_word_byte(d[from])) ++from;
  return from;
#endif
}

// count_at (count_and_name.h), inline in the scan.
inline Count quick_count(const char* p) {
  // The first byte that is not a blank is the lowest one that differs from
  // a blank.
  const std::uint64_t blanks = load_le64(p) ^ 0x2020202020202020ULL;
  if (!blanks) return read_count(p);
  p += ctz64(blanks) / 8;
  const std::uint64_t w = load_le64(p);
  // Each byte less '0', and a high bit in every byte that is no digit.
  const std::uint64_t digits = w - 0x3030303030303030ULL;
  const std::uint64_t not_digit =
      (digits | ((digits & 0x7f7f7f7f7f7f7f7fULL) + 0x7676767676767676ULL) | w) & 0x8080808080808080ULL;
  if ((not_digit & 0x80) || !not_digit) return read_count(p);
  // N digits (1 to 7) in the low bytes, the first one lowest.  Move them to
  // the top, so that the bytes below them are zeros, and sum them up in
  // pairs, fours and the eight.
  const int n = ctz64(not_digit) / 8;
  std::uint64_t v = digits << (8 * (8 - n));
  v = (v * 10 + (v >> 8)) & 0x00ff00ff00ff00ffULL;
  v = (v * 100 + (v >> 16)) & 0x0000ffff0000ffffULL;
  v = (v * 10000 + (v >> 32)) & 0xffffffffULL;
  return static_cast<Count>(static_cast<UCount>(v));
}

}  // namespace

Count count_at(const char* p) { return quick_count(p); }

Count read_count(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<std::uint32_t>(*p - '0');
  if (negative) value = 0u - value;
  return static_cast<Count>(static_cast<UCount>(value));
}

// The reader has found the window's counted pieces (find_pieces); what is
// left is the count and the name of each.
std::size_t scan_window(TextWindow window, std::size_t from, CountedPiece* out, std::size_t room) {
  const char* d = window.data;
  assert(from <= window.hit_count);
  const std::size_t n = std::min(room, window.hit_count - from);
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t piece = window.hits[from + j].piece;
    const std::size_t at = window.hits[from + j].at;
    // A hit is a phrase that lies wholly in its piece, in the window.
    assert(piece <= at && at + kPhraseLen <= window.size && at + kPhraseLen <= piece + kPieceMax);
    // The count starts at the piece's seventh byte and ends at the latest
    // at the phrase, which begins with a letter.
    const Count count = quick_count(d + piece + kCountAt);
    // One byte behind the phrase is skipped, whatever it is, unless the
    // phrase ends the piece's text (at its end, at a zero byte or with the
    // newline, behind which nothing of the piece is left); the name runs to
    // the first non-word byte or to the end of the piece.
    const std::size_t piece_end = std::min(piece + kPieceMax, window.size);
    std::size_t name = at + kPhraseLen;
    if (name < piece_end && d[name] != '\0' && d[name] != '\n') ++name;
    const std::size_t end = word_end(d, name, piece_end);
    out[j] = {d + name, end - name, count};
  }
  return n;
}
