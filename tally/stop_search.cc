/*
 * Finds the first offset in [from, to) at which a search has to stop, or returns TO when there is
 * none. The vector searches stop at a Ctrl-Z or at a carriage return with no newline behind it.
 * Each wider search hands the tail it cannot load whole to the next narrower one, down to the
 * bytewise loop.
 */
#include "tally/stop_search.h"

#include "tally/bits.h"
#include "tally/cpu.h"
#include "tally/text_rules.h"

namespace {

std::size_t find_stop_bytewise(const char* d, std::size_t from, std::size_t to) {
  // The last byte is judged as if a zero byte followed it, so nothing at TO or beyond is read.
  for (std::size_t i = from; i < to; ++i)
    if (stops_search(d[i], i + 1 < to ? d[i + 1] : '\0')) return i;
  return to;
}

#if MTALLY_X86

std::size_t find_stop_sse2(const char* d, std::size_t from, std::size_t to) {
  std::size_t i = from;
  const __m128i ctrl_z = _mm_set1_epi8(kCtrlZ);
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  // The bound is strict because the load at i + 1 reads the byte at i + 16: with 16 bytes left the
  // bytewise loop takes over, with 17 one step runs.
  for (; i + 16 < to; i += 16) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i at_cr = _mm_cmpeq_epi8(here, cr);
    __m128i at_z = _mm_cmpeq_epi8(here, ctrl_z);
    if (!_mm_movemask_epi8(_mm_or_si128(at_cr, at_z))) continue;
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 1));
    // The and-not inverts its first operand, so this keeps the carriage returns whose next byte is
    // not a newline.
    __m128i lone_cr = _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), at_cr);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(lone_cr, at_z)));
    if (mask) return i + static_cast<std::size_t>(ctz32(mask));
  }
  return find_stop_bytewise(d, i, to);
}

// Most text holds neither byte: 64 bytes are looked at in one step, and
// only a step that holds a carriage return or a Ctrl-Z is looked at again.
MTALLY_TARGET_AVX2 std::size_t find_stop_avx2(const char* d, std::size_t from, std::size_t to) {
  std::size_t i = from;
  const __m256i ctrl_z = _mm256_set1_epi8(kCtrlZ);
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  for (; i + 64 < to; i += 64) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 32));
    __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(a, ctrl_z)),
                                  _mm256_or_si256(_mm256_cmpeq_epi8(b, cr), _mm256_cmpeq_epi8(b, ctrl_z)));
    // A block that passes this test may hold only CR LF pairs; then neither half below returns and
    // the search goes on.
    if (_mm256_testz_si256(any, any)) continue;
    // The lower half goes first, so that the offset returned is the earliest one.
    for (std::size_t k = i; k < i + 64; k += 32) {
      __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + k));
      __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + k + 1));
      __m256i lone_cr = _mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf), _mm256_cmpeq_epi8(here, cr));
      unsigned mask = static_cast<unsigned>(
          _mm256_movemask_epi8(_mm256_or_si256(lone_cr, _mm256_cmpeq_epi8(here, ctrl_z))));
      if (mask) return k + static_cast<std::size_t>(ctz32(mask));
    }
  }
  // At most 64 bytes are left here.
  return find_stop_sse2(d, i, to);
}

#endif  // MTALLY_X86

}  // namespace

std::size_t find_stop(const char* d, std::size_t from, std::size_t to) {
  switch (vector_level()) {
#if MTALLY_X86
    case VectorLevel::kAvx2:
      return find_stop_avx2(d, from, to);
    case VectorLevel::kSse2:
      return find_stop_sse2(d, from, to);
#endif
    default:
      return find_stop_bytewise(d, from, to);
  }
}
