#include "tally/phrase_search.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "tally/bits.h"
#include "tally/cpu.h"
#include "tally/text_rules.h"

namespace {

// What the search needs to know of 64 bytes of text, one bit per byte (the
// lowest bit for the first byte): where the newlines, zero bytes, carriage
// returns and Ctrl-Zs stand, and the offsets at which the phrase may begin
// (its first and last byte at their places in it).
struct Masks {
  std::uint64_t newline;
  std::uint64_t zero;
  std::uint64_t cr;
  std::uint64_t ctrl_z;
  std::uint64_t candidate;
};

// The offset behind the last byte of MASK in the block at I, or FALLBACK
// when MASK is empty.  Without a branch: whether a block holds a newline is
// as good as random.
inline std::size_t behind_last(std::uint64_t mask, std::size_t i, std::size_t fallback) {
  const std::size_t behind = i + 64 - static_cast<std::size_t>(clz64(mask | 1));
  const std::size_t any = 0 - static_cast<std::size_t>(mask != 0);
  return (behind & any) | (fallback & ~any);
}

// Start of the line that holds offset AT: behind the last newline in
// [from, at), or LINE when there is none.
inline std::size_t line_start_since(const char* d, std::size_t from, std::size_t at, std::size_t line) {
#if MTALLY_X86
  const __m128i lf = _mm_set1_epi8('\n');
  // Nearly always the first 16 bytes hold the line start: that step is
  // written out ahead of the loop, so that the compiler keeps it straight.
  if (at >= from + 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at - 16));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    if (mask) return at - 16 + static_cast<std::size_t>(32 - clz32(mask));
    at -= 16;
  }
  for (; at >= from + 16; at -= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at - 16));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    if (mask) return at - 16 + static_cast<std::size_t>(32 - clz32(mask));
  }
#endif
  for (; at > from; --at)
    if (d[at - 1] == '\n') return at;
  return line;
}

// The start of the line that holds AT, in the block at I where NEWLINE are
// the newlines before AT: behind the last of them; else the line's start
// known from the last call, looked for back to the block's start from where
// that call stood.  The line start is a few bytes before nearly every
// phrase, in its block, so that the blocks without a phrase need no
// newline mask.
inline std::size_t line_of(const char* d, std::size_t i, std::uint64_t newline, std::size_t at,
                           PieceSearch& s) {
  if (newline)
    s.line = behind_last(newline, i, 0);
  else if (s.looked < i)
    s.line = line_start_since(d, s.looked, i, s.line);
  s.looked = at;
  return s.line;
}

// Takes the phrase at AT, whose line begins at LINE, unless zero bytes end
// the text before ZERO_END: the first phrase of its piece that lies wholly
// in the piece, with no zero byte before it, is a hit.
inline void take_phrase(std::size_t at, std::size_t line, std::size_t zero_end, PieceSearch& s) {
  // Nearly every phrase stands in its line's first piece: no division then.
  const std::size_t into_line = at - line;
  const std::size_t column = into_line < kPieceMax ? into_line : piece_column(at, line);
  if (!phrase_fits(column)) return;  // cut by a piece boundary
  const std::size_t piece = at - column;
  if (piece == s.last_piece) return;  // not the first phrase of its piece
  s.last_piece = piece;
  if (zero_end > piece) return;  // behind a zero byte
  // Each hit before this one is a piece of kPhraseLen bytes or more, so the
  // hits stay within the room find_pieces asks for.
  assert(piece >= s.count * kPhraseLen);
  s.hits[s.count++] = {static_cast<std::uint32_t>(piece), static_cast<std::uint32_t>(at)};
}

// Takes the phrase candidates CANDIDATE of the block at I, whose newlines
// and zero bytes are NEWLINE and ZERO.
inline void take_phrases(const char* d, std::size_t i, std::uint64_t candidate, std::uint64_t newline,
                         std::uint64_t zero, PieceSearch& s) {
  for (std::uint64_t c = candidate; c; c &= c - 1) {
    const int bit = ctz64(c);
    const std::size_t at = i + static_cast<std::size_t>(bit);
    if (!is_phrase(d + at)) continue;
    const std::uint64_t before = (std::uint64_t{1} << bit) - 1;
    const std::size_t line = line_of(d, i, newline & before, at, s);
    take_phrase(at, line, behind_last(zero & before, i, s.zero_end), s);
  }
}

// Whether the phrase begins at P, which may be read 16 bytes far: one
// compare where x86 has SSE2.
inline bool phrase_at(const char* p) {
#if MTALLY_X86
  static_assert(kPhraseLen == 15);
  const __m128i phrase = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPhrase));
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, phrase))) & 0x7fffu) == 0x7fffu;
#else
  return is_phrase(p);
#endif
}

// Appends the offsets of CANDIDATE, the phrase candidates of the block at
// I, to FOUND[0..N); returns the new count.  Nearly every block holds no
// candidate, one or two: two are gathered without a branch (an offset is
// written in any case and counted only when it is one), more in a loop.
// Whether a block holds one is as good as random, and a branch on it would
// often go the wrong way.
inline std::size_t gather(std::size_t* found, std::size_t n, std::size_t i, std::uint64_t candidate) {
  constexpr std::uint64_t kNone = std::uint64_t{1} << 63;
  found[n] = i + static_cast<std::size_t>(ctz64(candidate | kNone));
  n += static_cast<std::size_t>(candidate != 0);
  candidate &= candidate - 1;
  found[n] = i + static_cast<std::size_t>(ctz64(candidate | kNone));
  n += static_cast<std::size_t>(candidate != 0);
  candidate &= candidate - 1;
  for (; candidate; candidate &= candidate - 1) found[n++] = i + static_cast<std::size_t>(ctz64(candidate));
  return n;
}

// Takes the phrase candidates FOUND[0..N), in order, from blocks that held
// no zero byte.  Each line's start is looked for back from its phrase: it
// stands a few bytes before nearly every one.
inline void take_found(const char* d, const std::size_t* found, std::size_t n, PieceSearch& s) {
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t at = found[k];
    if (!phrase_at(d + at)) continue;
    if (s.looked < at) s.line = line_start_since(d, s.looked, at, s.line);
    s.looked = at;
    take_phrase(at, s.line, s.zero_end, s);
  }
}

// The step for any block: takes the 64 bytes at I, of which those before
// SIZE are text.  True when a byte for the text-mode reading stops the
// search there; STOP is then its offset.  The finders below take nearly
// every block by a shorter way, with the same result.
inline bool take_block(const char* d, std::size_t i, std::size_t size, const Masks& m, PieceSearch& s,
                       std::size_t& stop) {
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  const std::size_t left = size - i;
  const std::uint64_t text = left >= 64 ? kAll : (std::uint64_t{1} << left) - 1;
  // A phrase must end before SIZE.
  constexpr std::size_t kTail = kPhraseLen - 1;
  const std::uint64_t whole = left >= 64 + kTail ? kAll
                              : left > kTail     ? (std::uint64_t{1} << (left - kTail)) - 1
                                                 : 0;
  // A carriage return is left for the reader unless a newline follows it;
  // the byte behind the block decides for the last one.
  const std::uint64_t newline_next = m.newline >> 1 | std::uint64_t{d[i + 64] == '\n'} << 63;
  const std::uint64_t special = (m.ctrl_z | (m.cr & ~newline_next)) & text;
  const std::uint64_t searched = special ? (std::uint64_t{1} << ctz64(special)) - 1 : text;
  const std::uint64_t newline = m.newline & searched;
  const std::uint64_t zero = m.zero & searched;
  take_phrases(d, i, m.candidate & whole & searched, newline, zero, s);
  s.zero_end = behind_last(zero, i, s.zero_end);
  if (!special) return false;
  // The line of the byte is searched again once the reader has dealt with
  // it; zero bytes before that line can stand before none of its pieces.
  stop = i + static_cast<std::size_t>(ctz64(special));
  s.looked = line_of(d, i, newline, stop, s);
  while (s.count && s.hits[s.count - 1].at >= s.line) --s.count;
  s.last_piece = SIZE_MAX;
  s.zero_end = 0;
  return true;
}

Masks masks_bytewise(const char* p) {
  Masks m{};
  for (int k = 0; k < 64; ++k) {
    const std::uint64_t bit = std::uint64_t{1} << k;
    const char c = p[k];
    if (c == '\n') m.newline |= bit;
    if (c == '\0') m.zero |= bit;
    if (c == '\r') m.cr |= bit;
    if (c == kCtrlZ) m.ctrl_z |= bit;
    if (p[k + kCandidateFirst] == kPhrase[kCandidateFirst] &&
        p[k + kCandidateLast] == kPhrase[kCandidateLast])
      m.candidate |= bit;
  }
  return m;
}

std::size_t find_pieces_bytewise(const char* d, std::size_t size, PieceSearch& search) {
  // A copy the compiler can keep in registers: the hits stored through it
  // cannot be the state itself.
  PieceSearch s = search;
  std::size_t stop = size;
  for (std::size_t i = s.line; i < size; i += 64)
    if (take_block(d, i, size, masks_bytewise(d + i), s, stop)) break;
  search = s;
  return stop;
}

#if MTALLY_X86

// How far behind a lean step the text goes on: it reads its 64 bytes, and
// the candidates' last bytes behind them, none of them behind the text.
constexpr std::size_t kLeanAhead = 64 + kPhraseLen - 1;

// The window in stretches of kSearchStretch bytes: each by the lean step
// K::lean, and again by the exact steps K::exact when a byte that stops the
// plain step (a Ctrl-Z, a lone carriage return, a zero byte) stood in it;
// the text's end, too short for a lean step, by the exact steps alone.
// Behind a stretch with zero bytes the next goes by the exact steps alone
// until one has none, so that text of many zero bytes is not searched twice.
//
// K::lean(d, i, end, s): the 64-byte steps of [i, end), each kLeanAhead
// bytes or more before the text's end; true when no such byte stood there,
// S then as the exact steps leave it (else S is worthless).
// K::exact(d, i, end, size, s, stop): the blocks from I that begin before
// END; true when a byte stops the search, STOP its offset; s.zeros tells
// whether a block held a zero byte.
template <typename K>
std::size_t find_in_stretches(const char* d, std::size_t size, PieceSearch& search) {
  // A copy the compiler can keep in registers: the hits stored through it
  // cannot be the state itself.
  PieceSearch s = search;
  std::size_t stop = size;
  for (std::size_t i = s.line; i < size;) {
    const std::size_t lean =
        size - i >= kLeanAhead ? std::min(kSearchStretch, ((size - i - kLeanAhead) / 64 + 1) * 64) : 0;
    if (lean && !s.zeros) {
      assert(size - (i + lean - 64) >= kLeanAhead);
      const PieceSearch before = s;
      if (K::lean(d, i, i + lean, s)) {
        i += lean;
        continue;
      }
      s = before;
    }
    const std::size_t end = lean ? i + lean : size;
    s.zeros = false;
    if (K::exact(d, i, end, size, s, stop)) break;
    i = end;
  }
  search = s;
  return stop;
}

inline std::uint64_t eq_mask_sse2(const __m128i* v, char c) {
  const __m128i x = _mm_set1_epi8(c);
  std::uint64_t mask = 0;
  for (int k = 0; k < 4; ++k)
    mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], x))))
            << (16 * k);
  return mask;
}

// The phrase candidates among the 16 bytes at P, V.
inline __m128i candidates_sse2(const char* p, __m128i v) {
  static_assert(kCandidateFirst == 0);
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kCandidateLast));
  return _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(kPhrase[kCandidateFirst])),
                       _mm_cmpeq_epi8(last, _mm_set1_epi8(kPhrase[kCandidateLast])));
}

inline Masks masks_sse2(const char* p) {
  __m128i v[4];
  std::uint64_t candidate = 0;
  for (int k = 0; k < 4; ++k) {
    v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    candidate |= static_cast<std::uint64_t>(
                     static_cast<unsigned>(_mm_movemask_epi8(candidates_sse2(p + 16 * k, v[k]))))
                 << (16 * k);
  }
  return {eq_mask_sse2(v, '\n'), eq_mask_sse2(v, '\0'), eq_mask_sse2(v, '\r'), eq_mask_sse2(v, kCtrlZ),
          candidate};
}

// The bytes of the 16 at Q (V) that stop the plain step: zero bytes,
// Ctrl-Zs, carriage returns that no newline follows.
inline __m128i unusual_sse2(const char* q, __m128i v) {
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
  const __m128i lone_cr =
      _mm_andnot_si128(_mm_cmpeq_epi8(next, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
  return _mm_or_si128(lone_cr, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                            _mm_cmpeq_epi8(v, _mm_set1_epi8(kCtrlZ))));
}

// The phrase candidates of the 64 bytes at P, whose 16-byte parts are V;
// the bytes among them that stop the plain step are added to UNUSUAL.
inline std::uint64_t step_sse2(const char* p, __m128i (&v)[4], __m128i& unusual) {
  std::uint64_t candidate = 0;
  for (int k = 0; k < 4; ++k) {
    const char* q = p + 16 * k;
    v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    unusual = _mm_or_si128(unusual, unusual_sse2(q, v[k]));
    candidate |=
        static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(candidates_sse2(q, v[k]))))
        << (16 * k);
  }
  return candidate;
}

// The kernels of find_in_stretches.
struct Sse2 {
  static bool lean(const char* d, std::size_t i, std::size_t end, PieceSearch& s) {
    constexpr std::size_t kBatch = 256;
    std::size_t found[kBatch];
    std::size_t n = 0;
    __m128i unusual = _mm_setzero_si128();
    for (; i < end; i += 64) {
      __m128i v[4];
      n = gather(found, n, i, step_sse2(d + i, v, unusual));
      if (n + 64 > kBatch) {
        take_found(d, found, n, s);
        n = 0;
      }
    }
    take_found(d, found, n, s);
    return !_mm_movemask_epi8(unusual);
  }

  static bool exact(const char* d, std::size_t i, std::size_t end, std::size_t size, PieceSearch& s,
                    std::size_t& stop) {
    for (; i < end; i += 64) {
      const char* p = d + i;
      if (size - i >= 64 + kPhraseLen - 1) {
        __m128i v[4];
        __m128i unusual = _mm_setzero_si128();
        const std::uint64_t candidate = step_sse2(p, v, unusual);
        if (!_mm_movemask_epi8(unusual)) {
          if (candidate) take_phrases(d, i, candidate, eq_mask_sse2(v, '\n'), 0, s);
          continue;
        }
      }
      const Masks m = masks_sse2(p);
      s.zeros |= m.zero != 0;
      if (take_block(d, i, size, m, s, stop)) return true;
    }
    return false;
  }
};

MTALLY_TARGET_AVX2 inline std::uint64_t mask64_avx2(__m256i low, __m256i high) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

MTALLY_TARGET_AVX2 inline std::uint64_t eq_mask_avx2(__m256i a, __m256i b, char c) {
  const __m256i x = _mm256_set1_epi8(c);
  return mask64_avx2(_mm256_cmpeq_epi8(a, x), _mm256_cmpeq_epi8(b, x));
}

// The phrase candidates among the 32 bytes at P, V.
MTALLY_TARGET_AVX2 inline __m256i candidates_avx2(const char* p, __m256i v) {
  static_assert(kCandidateFirst == 0);
  const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + kCandidateLast));
  return _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(kPhrase[kCandidateFirst])),
                          _mm256_cmpeq_epi8(last, _mm256_set1_epi8(kPhrase[kCandidateLast])));
}

MTALLY_TARGET_AVX2 inline Masks masks_avx2(const char* p) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return {eq_mask_avx2(a, b, '\n'), eq_mask_avx2(a, b, '\0'), eq_mask_avx2(a, b, '\r'),
          eq_mask_avx2(a, b, kCtrlZ), mask64_avx2(candidates_avx2(p, a), candidates_avx2(p + 32, b))};
}

MTALLY_TARGET_AVX2 inline __m256i eq_avx2(__m256i v, char c) {
  return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
}

// The bytes of the 32 at P (V) that stop the plain step: zero bytes,
// Ctrl-Zs, carriage returns that no newline follows.  For the first two,
// each byte's low half picks the one of them it could be (or, for any other
// low half, a byte it cannot be), which it must then equal; bytes 128-255
// pick zero.
MTALLY_TARGET_AVX2 inline __m256i unusual_avx2(const char* p, __m256i v) {
  alignas(16) static constexpr unsigned char kKinds[16] = {0,    0x82, 0x83,   0x84, 0x85, 0x86, 0x87, 0x88,
                                                           0x89, 0x8a, kCtrlZ, 0x8c, 0x8d, 0x8e, 0x8f, 0x80};
  const __m256i kinds = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kKinds)));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i lone_cr = _mm256_andnot_si256(eq_avx2(next, '\n'), eq_avx2(v, '\r'));
  return _mm256_or_si256(lone_cr, _mm256_cmpeq_epi8(_mm256_shuffle_epi8(kinds, v), v));
}

// The kernels of find_in_stretches: the lean step gathers the candidates
// without a branch and takes them in batches, as the exact steps do in the
// blocks without a byte that stops them (nearly all).
struct Avx2 {
  MTALLY_TARGET_AVX2 static bool lean(const char* d, std::size_t i, std::size_t end, PieceSearch& s) {
    constexpr std::size_t kBatch = 256;
    std::size_t found[kBatch];
    std::size_t n = 0;
    __m256i unusual = _mm256_setzero_si256();
    for (; i < end; i += 64) {
      const char* p = d + i;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
      unusual = _mm256_or_si256(unusual, _mm256_or_si256(unusual_avx2(p, a), unusual_avx2(p + 32, b)));
      n = gather(found, n, i, mask64_avx2(candidates_avx2(p, a), candidates_avx2(p + 32, b)));
      if (n + 64 > kBatch) {
        take_found(d, found, n, s);
        n = 0;
      }
    }
    take_found(d, found, n, s);
    return _mm256_testz_si256(unusual, unusual);
  }

  MTALLY_TARGET_AVX2 static bool exact(const char* d, std::size_t i, std::size_t end, std::size_t size,
                                       PieceSearch& s, std::size_t& stop) {
    constexpr std::size_t kBatch = 256;
    std::size_t found[kBatch];
    std::size_t n = 0;
    for (; i < end; i += 64) {
      const char* p = d + i;
      if (size - i >= 64 + kPhraseLen - 1) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const __m256i unusual_a = unusual_avx2(p, a), unusual_b = unusual_avx2(p + 32, b);
        const __m256i unusual = _mm256_or_si256(unusual_a, unusual_b);
        if (_mm256_testz_si256(unusual, unusual)) {
          n = gather(found, n, i, mask64_avx2(candidates_avx2(p, a), candidates_avx2(p + 32, b)));
          if (n + 64 > kBatch) {
            take_found(d, found, n, s);
            n = 0;
          }
          continue;
        }
        // Zero bytes alone need their mask as well.
        const __m256i zero_a = eq_avx2(a, '\0'), zero_b = eq_avx2(b, '\0');
        const __m256i other =
            _mm256_or_si256(_mm256_andnot_si256(zero_a, unusual_a), _mm256_andnot_si256(zero_b, unusual_b));
        if (_mm256_testz_si256(other, other)) {
          take_found(d, found, n, s);
          n = 0;
          s.zeros = true;
          const std::uint64_t zero = mask64_avx2(zero_a, zero_b);
          const std::uint64_t candidate = mask64_avx2(candidates_avx2(p, a), candidates_avx2(p + 32, b));
          if (candidate) take_phrases(d, i, candidate, eq_mask_avx2(a, b, '\n'), zero, s);
          s.zero_end = behind_last(zero, i, s.zero_end);
          continue;
        }
      }
      take_found(d, found, n, s);
      n = 0;
      if (take_block(d, i, size, masks_avx2(p), s, stop)) return true;
    }
    take_found(d, found, n, s);
    return false;
  }
};

MTALLY_TARGET_AVX2 std::size_t find_pieces_avx2(const char* d, std::size_t size, PieceSearch& search) {
  return find_in_stretches<Avx2>(d, size, search);
}

#endif  // MTALLY_X86

std::size_t find_pieces_at_level(const char* d, std::size_t size, PieceSearch& search) {
  switch (vector_level()) {
#if MTALLY_X86
    case VectorLevel::kAvx2:
      return find_pieces_avx2(d, size, search);
    case VectorLevel::kSse2:
      return find_in_stretches<Sse2>(d, size, search);
#endif
    default:
      return find_pieces_bytewise(d, size, search);
  }
}

}  // namespace

std::size_t find_pieces(const char* d, std::size_t size, PieceSearch& search) {
  // The resume protocol: a call goes on from a line's start within the
  // text, and keeps the hits before it.
  assert(search.line <= size);
  [[maybe_unused]] const std::size_t kept = search.count;
  const std::size_t stop = find_pieces_at_level(d, size, search);
  assert(search.count >= kept && stop <= size && (stop == size || search.line <= stop));
  return stop;
}
