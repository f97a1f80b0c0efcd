// SipHash-2-4 (Aumasson and Bernstein, 2012) with its 64-bit output: a
// keyed hash for which finding collisions without the key is as hard as
// guessing the key, so names chosen against it collide no more often than
// random ones.
#ifndef MTALLY_TALLY_SIPHASH_H_
#define MTALLY_TALLY_SIPHASH_H_

#include <cstddef>
#include <cstdint>

// The 128-bit key: k0 from key bytes 0-7 and k1 from bytes 8-15, each read
// as a little-endian number.
struct SipKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

std::uint64_t siphash24(const SipKey& key, const char* data, std::size_t len);

#endif  // MTALLY_TALLY_SIPHASH_H_
