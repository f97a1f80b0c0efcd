// The hash of area names: SipHash-2-4 under a key drawn from the kernel's
// random source once per process, so that whoever writes the log cannot
// know which names collide.
#ifndef MTALLY_TALLY_NAME_HASH_H_
#define MTALLY_TALLY_NAME_HASH_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tally/cpu.h"
#include "tally/siphash.h"

// The process's key, made on the first call (from getrandom(2), else
// /dev/urandom, else the clock and addresses) and never changed after.  Safe
// to call from several threads at once, the first call included.
const SipKey& process_key();

// The hash of the LEN bytes at NAME under the process's key.  Thread-safe.
inline std::uint64_t name_hash(const char* name, std::size_t len) {
  return siphash24(process_key(), name, len);
}

// Comparing and sketching names, for the index and the chunk tallies.

inline std::uint32_t load_half(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// True when the LEN bytes at A and at B are the same.  Area names are
// short, so this compares them in place with a few loads that stay within
// the LEN bytes, where a call of memcmp would cost more than the comparison.
inline bool same_name_bytes(const char* a, const char* b, std::size_t len) {
  if (len >= 8) {
    // The first, the middle and the last word cover up to 24 bytes; longer
    // names have whole words between them.
    const std::size_t mid = len / 2 - 4;
    if (load_word(a) != load_word(b) || load_word(a + mid) != load_word(b + mid) ||
        load_word(a + len - 8) != load_word(b + len - 8))
      return false;
    if (len > 24)
      for (std::size_t i = 8; i + 8 < len; i += 8)
        if (load_word(a + i) != load_word(b + i)) return false;
    return true;
  }
  if (len >= 4) return load_half(a) == load_half(b) && load_half(a + len - 4) == load_half(b + len - 4);
  for (std::size_t i = 0; i < len; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A cheap, unkeyed sketch of a name (its first and last word and its
// length), for caches of recent names whose every hit is confirmed by
// same_name_bytes: names made to collide there only make the cache miss.
inline std::uint64_t name_sketch(const char* name, std::size_t len) {
  if (len >= 8) return load_word(name) ^ std::rotl(load_word(name + len - 8), 29) ^ len;
  if (len >= 4) return (std::uint64_t{load_half(name)} << 32 | load_half(name + len - 4)) ^ len;
  std::uint64_t w = len;
  for (std::size_t i = 0; i < len; ++i) w = w << 8 | static_cast<unsigned char>(name[i]);
  return w;
}

#endif  // MTALLY_TALLY_NAME_HASH_H_
