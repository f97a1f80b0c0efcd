// Bit scans, byte order, unaligned loads and a byte test for the
// word-at-a-time and vector code, and the target attribute of the AVX2
// functions.  Only GCC
// and clang build the library.
#ifndef MTALLY_TALLY_BITS_H_
#define MTALLY_TALLY_BITS_H_

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

// A function that uses the AVX2 intrinsics; it runs only where
// vector_level() says the processor has them.
#define MTALLY_TARGET_AVX2 __attribute__((target("avx2")))

// The scans take a nonzero word: the callers have found a set bit.
inline int ctz32(std::uint32_t x) {
  assert(x != 0);
  return std::countr_zero(x);
}
inline int ctz64(std::uint64_t x) {
  assert(x != 0);
  return std::countr_zero(x);
}
inline int clz32(std::uint32_t x) {
  assert(x != 0);
  return std::countl_zero(x);
}
inline int clz64(std::uint64_t x) {
  assert(x != 0);
  return std::countl_zero(x);
}

namespace bits_detail {

template <typename Word>
Word load(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// std::byteswap is C++23.
template <typename Word>
Word little_endian(Word w) {
  static_assert(sizeof(Word) == 4 || sizeof(Word) == 8);
  if constexpr (std::endian::native == std::endian::little)
    return w;
  else if constexpr (sizeof(Word) == 8)
    return __builtin_bswap64(w);
  else
    return __builtin_bswap32(w);
}

}  // namespace bits_detail

// Eight or four bytes from P, which need not be aligned, in the machine's
// order: for loads that are only compared.
inline std::uint64_t load_word(const char* p) { return bits_detail::load<std::uint64_t>(p); }
inline std::uint32_t load_word32(const char* p) { return bits_detail::load<std::uint32_t>(p); }

// Eight or four bytes from P, which need not be aligned, the first one
// lowest on every machine: for loads whose bits stand for the bytes' order.
inline std::uint64_t load_le64(const char* p) {
  return bits_detail::little_endian(bits_detail::load<std::uint64_t>(p));
}
inline std::uint32_t load_le32(const char* p) {
  return bits_detail::little_endian(bits_detail::load<std::uint32_t>(p));
}

// Whether one of the eight bytes of W is C.
inline bool has_byte(std::uint64_t w, char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  const std::uint64_t x = w ^ (kOnes * static_cast<unsigned char>(c));  // zero where C stands
  return ((x - kOnes) & ~x & (kOnes << 7)) != 0;
}

#endif  // MTALLY_TALLY_BITS_H_
