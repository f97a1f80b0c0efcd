// SipHash-2-4 (Aumasson and Bernstein, 2012) with its 64-bit output: a
// keyed hash for which finding collisions without the key is as hard as
// guessing the key, so names chosen against it collide no more often than
// random ones.
#ifndef MTALLY_TALLY_SIPHASH_H_
#define MTALLY_TALLY_SIPHASH_H_

#include <bit>
#include <cstddef>
#include <cstdint>

#include "tally/bits.h"

// The 128-bit key: k0 from key bytes 0-7 and k1 from bytes 8-15, each read
// as a little-endian number.
struct SipKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

namespace siphash_detail {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

}  // namespace siphash_detail

// Inline: the index hashes every name it looks up.
inline std::uint64_t siphash24(const SipKey& key, const char* data, std::size_t len) {
  using siphash_detail::State;
  State s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
          key.k1 ^ 0x7465646279746573ULL};
  // Message words are little-endian whatever the machine.
  const std::size_t whole = len & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le64(data + i));
  // The last block: the remaining bytes, and the length's low byte on top.
  // The loads overlap rather than go byte by byte; bytes that two of them
  // read land on the same place.
  const std::size_t rest = len - whole;
  std::uint64_t last = 0;
  if (len >= 8) {
    if (rest) last = load_le64(data + len - 8) >> (64 - 8 * rest);
  } else if (len >= 4) {
    last = load_le32(data) | std::uint64_t{load_le32(data + len - 4)} << (8 * (len - 4));
  } else if (len > 0) {
    auto byte = [data](std::size_t at) {
      return std::uint64_t{static_cast<unsigned char>(data[at])} << (8 * at);
    };
    last = byte(0) | byte(len / 2) | byte(len - 1);
  }
  s.compress(last | static_cast<std::uint64_t>(len) << 56);
  s.v2 ^= 0xff;
  for (int r = 0; r < 4; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

#endif  // MTALLY_TALLY_SIPHASH_H_
