// The searches the log scan runs over a window: the phrase "new messages
// in", the start of a line, a zero byte, the end of a word.  The phrase
// search has one implementation per VectorLevel (tally/cpu.h) and uses the
// one in force; the small helpers below are inline, with SSE2 on x86 and
// plain C++ elsewhere.
#ifndef MTALLY_TALLY_PHRASE_SEARCH_H_
#define MTALLY_TALLY_PHRASE_SEARCH_H_

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "tally/cpu.h"
#include "tally/edition.h"

inline constexpr char kPhrase[] = "new messages in";
inline constexpr std::size_t kPhraseLen = sizeof kPhrase - 1;

// The most candidates one call of collect_phrases hands back.
inline constexpr std::size_t kPhraseBatch = 256;

inline bool is_phrase(const char* p) { return std::memcmp(p, kPhrase, kPhraseLen) == 0; }

// Puts the offsets of candidates for the phrase, in file order, into FOUND
// (kPhraseBatch of them at most) and returns how many there are.  A
// candidate lies wholly in [FROM, SIZE); every occurrence of the phrase
// there is a candidate, and the caller compares the whole phrase.  FROM is
// moved on to where the next call goes on, SIZE when the text has been
// searched to its end.  May read 64 bytes behind SIZE.
std::size_t collect_phrases(const char* d, std::size_t& from, std::size_t size, std::size_t* found);

// Start of the line that holds offset AT: behind the last newline in
// [from, at), or LINE when there is none.
inline std::size_t line_start_since(const char* d, std::size_t from, std::size_t at, std::size_t line) {
#if MTALLY_X86
  const __m128i lf = _mm_set1_epi8('\n');
  for (; at >= from + 16; at -= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at - 16));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    if (mask) return at - 16 + static_cast<std::size_t>(32 - __builtin_clz(mask));
  }
#endif
  for (; at > from; --at)
    if (d[at - 1] == '\n') return at;
  return line;
}

// True when a zero byte stands in [from, to).  May read 15 bytes behind TO.
inline bool has_zero(const char* d, std::size_t from, std::size_t to) {
#if MTALLY_X86
  const __m128i zero = _mm_setzero_si128();
  for (; from < to; from += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + from));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    if (to - from < 16) mask &= (1u << (to - from)) - 1;
    if (mask) return true;
  }
  return false;
#else
  return std::memchr(d + from, '\0', to - from) != nullptr;
#endif
}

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
