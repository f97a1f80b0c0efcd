/*
 * Computes a 64-bit keyed hash: the key sets up four state words, compress mixes in the message 8
 * bytes at a time, and a last block and four more rounds come before the state is folded into one
 * word.
 */
#include "tally/siphash.h"

#include <bit>
#include <cstring>

namespace {

// Message words are little-endian whatever the machine.
std::uint64_t load_le(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t siphash24(const SipKey& key, const char* data, std::size_t len) {
  State s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
          key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
  // A length of 13 gives 8 here: one full block, then five bytes at the bottom of the last block
  // and 13 in its top byte.
  const std::size_t whole = len & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(data + i));
  // The last block: the remaining bytes, and the length's low byte on top.
  std::uint64_t last = static_cast<std::uint64_t>(len) << 56;
  // Going through unsigned char keeps a byte of 128 or more from spreading its sign over the
  // higher bytes.
  for (std::size_t k = 0; k < len - whole; ++k)
    last |= std::uint64_t{static_cast<unsigned char>(data[whole + k])} << (8 * k);
  s.compress(last);
  s.v2 ^= 0xff;
  for (int r = 0; r < 4; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}
