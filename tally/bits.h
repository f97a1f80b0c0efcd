// Bit scans and byte swaps for the word-at-a-time and vector code: the
// compiler's builtins under GCC and clang, MSVC's intrinsics under MSVC.
// The scans take a nonzero word.
#ifndef MTALLY_TALLY_BITS_H_
#define MTALLY_TALLY_BITS_H_

#include <cassert>
#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#include <stdlib.h>

// MSVC compiles the AVX2 intrinsics in any function.
#define MTALLY_TARGET_AVX2

inline int ctz32(std::uint32_t x) {
  assert(x != 0);
  unsigned long i;
  _BitScanForward(&i, x);
  return static_cast<int>(i);
}
inline int ctz64(std::uint64_t x) {
  assert(x != 0);
  unsigned long i;
  _BitScanForward64(&i, x);
  return static_cast<int>(i);
}
inline int clz32(std::uint32_t x) {
  assert(x != 0);
  unsigned long i;
  _BitScanReverse(&i, x);
  return 31 - static_cast<int>(i);
}
inline int clz64(std::uint64_t x) {
  assert(x != 0);
  unsigned long i;
  _BitScanReverse64(&i, x);
  return 63 - static_cast<int>(i);
}
inline std::uint32_t bswap32(std::uint32_t x) { return _byteswap_ulong(x); }
inline std::uint64_t bswap64(std::uint64_t x) { return _byteswap_uint64(x); }

#else

// A function that uses the AVX2 intrinsics; it runs only where
// vector_level() says the processor has them.
#define MTALLY_TARGET_AVX2 __attribute__((target("avx2")))

inline int ctz32(std::uint32_t x) {
  assert(x != 0);
  return __builtin_ctz(x);
}
inline int ctz64(std::uint64_t x) {
  assert(x != 0);
  return __builtin_ctzll(x);
}
inline int clz32(std::uint32_t x) {
  assert(x != 0);
  return __builtin_clz(x);
}
inline int clz64(std::uint64_t x) {
  assert(x != 0);
  return __builtin_clzll(x);
}
inline std::uint32_t bswap32(std::uint32_t x) { return __builtin_bswap32(x); }
inline std::uint64_t bswap64(std::uint64_t x) { return __builtin_bswap64(x); }

#endif

#endif  // MTALLY_TALLY_BITS_H_
