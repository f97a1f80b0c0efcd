#include "tally/phrase_search.h"

#include <cstddef>
#include <cstdint>

#include "tally/cpu.h"

namespace {

// The phrase finders: each returns the offset of the first occurrence of
// the phrase that lies wholly in [from, size), or SIZE when there is none.
// The vector ones look for 'w' and 'g' (and 'n') at their places in the
// phrase at many offsets at once, and compare the whole phrase only where
// they all stand.
std::size_t find_phrase_bytewise(const char* d, std::size_t from, std::size_t size) {
  if (size < kPhraseLen) return size;
  for (std::size_t i = from; i + kPhraseLen <= size; ++i)
    if (d[i + 2] == 'w' && is_phrase(d + i)) return i;
  return size;
}

// A collector from one of the finders of a single occurrence.
template <std::size_t (*find)(const char*, std::size_t, std::size_t)>
std::size_t collect_phrases_with(const char* d, std::size_t& from, std::size_t size, std::size_t* found) {
  std::size_t n = 0;
  while (n < kPhraseBatch) {
    const std::size_t at = find(d, from, size);
    if (at == size) {
      from = size;
      break;
    }
    found[n++] = at;
    from = at + 1;
  }
  return n;
}

#if MTALLY_X86

// The offset of the first phrase among the candidates in MASK, offsets from
// AT on; -1 when none is one.
inline std::ptrdiff_t first_phrase(const char* d, std::size_t at, unsigned mask) {
  for (; mask; mask &= mask - 1) {
    std::size_t i = at + static_cast<std::size_t>(__builtin_ctz(mask));
    if (is_phrase(d + i)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::size_t find_phrase_sse2(const char* d, std::size_t from, std::size_t size) {
  std::size_t i = from;
  const __m128i n = _mm_set1_epi8('n');
  const __m128i w = _mm_set1_epi8('w');
  const __m128i g = _mm_set1_epi8('g');
  for (; i + 16 + kPhraseLen <= size; i += 16) {
    __m128i at_n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i at_w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 2));
    __m128i at_g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 9));
    __m128i hits = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(at_n, n), _mm_cmpeq_epi8(at_w, w)),
                                 _mm_cmpeq_epi8(at_g, g));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask) {
      std::ptrdiff_t found = first_phrase(d, i, mask);
      if (found >= 0) return static_cast<std::size_t>(found);
    }
  }
  return find_phrase_bytewise(d, i, size);
}

// The 32 offsets from P on that have 'w' and 'g' at their places in the
// phrase, as a mask.
__attribute__((target("avx2"))) inline std::uint32_t phrase_candidates_avx2(const char* p) {
  auto at = [p](std::size_t k) { return reinterpret_cast<const __m256i*>(p + k); };
  __m256i hits = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(at(2)), _mm256_set1_epi8('w')),
                                  _mm256_cmpeq_epi8(_mm256_loadu_si256(at(9)), _mm256_set1_epi8('g')));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}

// Looks at 64 offsets in one step, for 'w' and 'g' at their places in the
// phrase.  Taking the candidates without a branch where it can, and handing
// them over in batches, spares the branch mispredictions that a call per
// occurrence would cost.
__attribute__((target("avx2"))) std::size_t collect_phrases_avx2(const char* d, std::size_t& from,
                                                                 std::size_t size, std::size_t* found) {
  // A step writes at most 64 offsets.
  std::size_t i = from;
  std::size_t n = 0;
  for (; i + 64 + kPhraseLen <= size && n + 64 <= kPhraseBatch; i += 64) {
    const std::uint64_t high = phrase_candidates_avx2(d + i + 32);
    std::uint64_t mask = phrase_candidates_avx2(d + i) | high << 32;
    // Nearly every step holds no candidate, one or two: two are taken
    // without a branch (an offset is written in any case and counted only
    // when it is one), more in a loop.
    constexpr std::uint64_t kNone = std::uint64_t{1} << 63;
    found[n] = i + static_cast<std::size_t>(__builtin_ctzll(mask | kNone));
    n += static_cast<std::size_t>(mask != 0);
    mask &= mask - 1;
    found[n] = i + static_cast<std::size_t>(__builtin_ctzll(mask | kNone));
    n += static_cast<std::size_t>(mask != 0);
    mask &= mask - 1;
    for (; mask; mask &= mask - 1) found[n++] = i + static_cast<std::size_t>(__builtin_ctzll(mask));
  }
  if (n + 64 <= kPhraseBatch && i + 64 + kPhraseLen > size) {
    // Fewer than 64 offsets are left.
    for (; i + kPhraseLen <= size; ++i)
      if (d[i + 2] == 'w' && is_phrase(d + i)) found[n++] = i;
    i = size;
  }
  from = i;
  return n;
}

#endif  // MTALLY_X86

}  // namespace

std::size_t collect_phrases(const char* d, std::size_t& from, std::size_t size, std::size_t* found) {
  switch (vector_level()) {
#if MTALLY_X86
    case VectorLevel::kAvx2:
      return collect_phrases_avx2(d, from, size, found);
    case VectorLevel::kSse2:
      return collect_phrases_with<find_phrase_sse2>(d, from, size, found);
#endif
    default:
      return collect_phrases_with<find_phrase_bytewise>(d, from, size, found);
  }
}
