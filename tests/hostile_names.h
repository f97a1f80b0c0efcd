// For the tests of the name table and its users: names chosen against a
// hash, and hashes that fail.
#ifndef MTALLY_TESTS_HOSTILE_NAMES_H_
#define MTALLY_TESTS_HOSTILE_NAMES_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tally/process_key.h"
#include "tally/siphash.h"

// The kind of hash the index once had: each 8-byte word mixed in by
// h = (h ^ w) * odd.  A multiplication by an odd number carries a change of
// the top bit through unchanged, so two such changes cancel, under any seed.
// Words are read little-endian, so that the top bit is the last byte's on
// every machine.
inline std::uint64_t multiply_xor_hash(const SipKey& key, const char* name, std::size_t len) {
  auto word = [name](std::size_t at) {
    std::uint64_t w = 0;
    for (std::size_t k = 8; k-- > 0;) w = w << 8 | static_cast<unsigned char>(name[at + k]);
    return w;
  };
  auto mix = [](std::uint64_t h) {
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ULL;
    return h ^ (h >> 32);
  };
  std::uint64_t h = key.k0 ^ (len * 0x9e3779b97f4a7c15ULL);
  if (len < 8) {
    for (std::size_t k = 0; k < len; ++k) h ^= std::uint64_t{static_cast<unsigned char>(name[k])} << (8 * k);
    return mix(h);
  }
  h = (h ^ word(0)) * 0x9fb21c651e98df25ULL;
  h = (h ^ word(len / 2 - 4)) * 0xc2b2ae3d27d4eb4fULL;
  for (std::size_t i = 8; i + 8 < len; i += 8) h = (h ^ word(i)) * 0x9fb21c651e98df25ULL;
  return mix(h ^ word(len - 8));
}

inline std::uint64_t constant_hash(const SipKey&, const char*, std::size_t) { return 0x5eed; }

// Broken under the key a table starts with, sound under any other.
inline std::uint64_t broken_first_key(const SipKey& key, const char* name, std::size_t len) {
  const SipKey& first = process_key();
  return key.k0 == first.k0 && key.k1 == first.k1 ? 0x5eed : siphash24(key, name, len);
}

// 16,384 names of 152 bytes that differ only in the top bits of an even
// number of 15 of their 19 words (word 9, which that hash mixes in twice,
// is left alone).
inline std::vector<std::string> crafted_names() {
  std::vector<std::string> names;
  for (std::uint32_t pick = 0; pick < (1u << 15); ++pick) {
    if (std::popcount(pick) % 2) continue;
    std::string name = "AREA." + std::string(147, 'A');
    for (std::size_t k = 0; k < 15; ++k)
      if (pick >> k & 1) name[8 * (k < 9 ? k : k + 1) + 7] ^= '\x80';
    names.push_back(name);
  }
  return names;
}

inline std::vector<std::string> plain_names() {
  std::vector<std::string> names;
  for (int i = 0; i < 10000; ++i) names.push_back("RU.LINUX." + std::to_string(i * 7919));
  return names;
}

#endif  // MTALLY_TESTS_HOSTILE_NAMES_H_
