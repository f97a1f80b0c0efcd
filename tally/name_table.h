// A table from area names to small values (an index, a pointer), for the
// list's index and the chunk tallies of the parallel scan.  The names are
// not copied: each entry points at bytes that its owner keeps in place.
//
// Open addressing keyed by SipHash-2-4 under the process's secret key, so
// that names chosen by whoever writes the log collide no more often than
// random ones.  Its worst case is bounded even if the hash failed: a lookup
// or an insert that looks at more than kProbeCap slots rebuilds the table
// under a new key, and after kMaxRekeys such rebuilds the table moves into
// an ordered map, where every lookup costs O(log n) comparisons whatever the
// names.  Both users need it: the index holds every name of the log, and
// each chunk tally every name of its chunk, which on a log of new areas is
// nearly all of them.
//
// In front of the open-addressing table sits a small cache of the slots of
// names found lately, placed by a cheap unkeyed sketch and checked byte for
// byte, which spares the keyed hash for the few busy areas of an ordinary
// log.  Names chosen to collide there only make it miss: one comparison
// more per lookup.  The ordered map, a defence only, has no cache.
#ifndef MTALLY_TALLY_NAME_TABLE_H_
#define MTALLY_TALLY_NAME_TABLE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string_view>

#include "tally/cpu.h"
#include "tally/siphash.h"

// Four bytes from P, which need not be aligned, in the machine's order.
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

class NameTable {
 public:
  // What a name maps to; 0 stands for no entry.
  using Value = std::uintptr_t;
  using HashFn = std::uint64_t (*)(const SipKey& key, const char* name, std::size_t len);
  // With a sound hash and the table at most half full the longest probes
  // seen are 20-30 slots, so one past 128 means the hash is being beaten.
  static constexpr std::size_t kProbeCap = 128;
  static constexpr unsigned kMaxRekeys = 3;

  // A new name's entry: NAME points at the name's bytes, which must stay
  // where they are while the table holds them; VALUE is not 0.
  struct Entry {
    const char* name;
    Value value;
  };

  // HASH is for tests, which put a broken one in to reach the fallback;
  // null is SipHash-2-4, called inline.
  explicit NameTable(HashFn hash = nullptr);
  ~NameTable();
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;

  // The value of NAME, of LEN bytes.  When the table does not hold NAME,
  // calls MAKE(), which returns the Entry to enter for it: its value is
  // returned; an Entry whose value is 0 enters nothing.
  template <typename Make>
  Value find_or_insert(const char* name, std::size_t len, Make make) {
    const Recent recent = recent_slot(name, len);
    if (const Value value = cached(recent, name, len)) return value;
    Miss miss;
    if (const Value value = lookup(name, len, recent, miss)) return value;
    const Entry entry = make();
    if (entry.value) insert(miss, entry, len, recent);
    return entry.value;
  }
  // The value of NAME, of LEN bytes, or 0.
  Value find(const char* name, std::size_t len) {
    const Recent recent = recent_slot(name, len);
    if (const Value value = cached(recent, name, len)) return value;
    Miss miss;
    return lookup(name, len, recent, miss);
  }
  // Forgets every name; the table is then as new, its storage kept.
  void clear();

  // What the lookups cost, for tests: slots looked at (names compared, once
  // ordered) in all lookups and inserts, and the most in any one of them.
  // A lookup that the cache answers looks at none.
  std::uint64_t probes() const { return probes_; }
  std::size_t longest_probe() const { return longest_; }
  unsigned rekeys() const { return rekeys_; }
  bool is_ordered() const { return slots_ == nullptr; }

 private:
  // The cache holds 1 + the number of a slot found or filled lately in
  // its low kRecentSlotBits, 0 when empty, and above them more bits of the
  // sketch of that slot's name: four bytes an entry, so that the cache
  // stays small beside the text in the processor's nearest cache, and a
  // name that is not there (on a log of new areas, nearly every one) is
  // nearly always told so without a look at a slot of the table and at a
  // name, each far away in memory.  Slots past the low bits' reach are not
  // cached.  A rebuild empties it, and the ordered map has none.  The
  // sketch bits make the log of 1,000,000 new areas, which is read in order
  // on any number of CPUs, 1.06-1.12x as fast (HACKING.md, "Optimisations,
  // measured").
  static constexpr int kRecentBits = 10;
  static constexpr int kRecentSlotBits = 22;
  static constexpr std::uint32_t kRecentSlotMask = (std::uint32_t{1} << kRecentSlotBits) - 1;
  // A name's cache entry, and the sketch bits it holds for that name.
  struct Recent {
    std::uint32_t* entry;
    std::uint32_t check;  // in the high bits
    void set(std::size_t slot_plus_one) const {
      *entry = slot_plus_one <= kRecentSlotMask ? check | static_cast<std::uint32_t>(slot_plus_one) : 0;
    }
    // 1 + the slot the entry holds when its sketch bits are this name's,
    // else 0.
    std::uint32_t slot() const {
      const std::uint32_t held = *entry;
      return (held ^ check) > kRecentSlotMask ? 0 : held & kRecentSlotMask;
    }
  };

  struct Slot {
    std::uint32_t tag;  // the hash's high half: home slot and a quick check
    std::uint32_t len;  // names are at most a piece long, so this is exact
    Value value;        // 0: the slot is free
    const char* name;
  };
  // Where a lookup that missed would put the name: the free slot it ended
  // at, valid for the insert that follows at once unless a rebuild moved
  // the names in between.
  struct Miss {
    std::uint32_t tag = 0;
    std::size_t at = 0;
    std::uint64_t rebuilds = 0;
  };
  // The ordered fallback's comparison, which counts itself into probes_.
  // Bytes as unsigned, then the shorter first, as string_view would, whose
  // own comparison trips the conversion sanitizer inside the library.
  struct CountingLess {
    std::uint64_t* count;
    bool operator()(std::string_view a, std::string_view b) const {
      ++*count;
      const int order = std::memcmp(a.data(), b.data(), a.size() < b.size() ? a.size() : b.size());
      return order < 0 || (order == 0 && a.size() < b.size());
    }
  };

  // A cheap, unkeyed sketch of a name (its first and last word and its
  // length) places it in the cache; every hit is confirmed byte for byte.
  Recent recent_slot(const char* name, std::size_t len) {
    std::uint64_t sketch = len;
    if (len >= 8)
      sketch ^= load_word(name) ^ std::rotl(load_word(name + len - 8), 29);
    else if (len >= 4)
      sketch ^= std::uint64_t{load_half(name)} << 32 | load_half(name + len - 4);
    else
      for (std::size_t i = 0; i < len; ++i) sketch = sketch << 8 | static_cast<unsigned char>(name[i]);
    const std::uint64_t mixed = sketch * 0x9e3779b97f4a7c15ULL;
    return {&recent_[mixed >> (64 - kRecentBits)],
            static_cast<std::uint32_t>(mixed >> 16) & ~kRecentSlotMask};
  }
  // The value of NAME when RECENT, its cache entry, holds it; else 0.
  Value cached(Recent recent, const char* name, std::size_t len) const {
    const std::uint32_t slot_plus_one = recent.slot();
    if (!slot_plus_one) return 0;
    const Slot& slot = slots_[slot_plus_one - 1];
    return slot.len == len && same_name_bytes(slot.name, name, len) ? slot.value : 0;
  }
  // The keyed table (or the map) behind the cache: the value of NAME, whose
  // slot then goes into RECENT; or 0, and MISS says where NAME would go.
  Value lookup(const char* name, std::size_t len, Recent recent, Miss& miss);
  void insert(const Miss& miss, const Entry& entry, std::size_t len, Recent recent);
  std::uint32_t tag_of(const char* name, std::size_t len) const {
    return static_cast<std::uint32_t>((hash_ ? hash_(key_, name, len) : siphash24(key_, name, len)) >> 32);
  }
  void count(std::size_t probes);
  // Puts SLOT into the free slot nearest its home and returns 1 + its
  // number; 0 past kProbeCap.
  std::size_t place(Slot* slots, std::size_t mask, const Slot& slot);
  // Moves every name, and EXTRA when given, into a table of SIZE slots:
  // under a new key when REKEY, and again while any name lands too far from
  // its home; into the ordered map once the rekeys are used up.
  void rebuild(std::size_t size, bool rekey, const Slot* extra);

  HashFn hash_;
  SipKey key_;
  Slot* slots_;
  std::size_t mask_;  // number of slots - 1, a power of two minus one
  std::size_t used_ = 0;
  std::uint32_t recent_[std::size_t{1} << kRecentBits] = {};
  unsigned rekeys_ = 0;
  std::uint64_t rebuilds_ = 0;
  std::uint64_t probes_ = 0;
  std::size_t longest_ = 0;
  std::map<std::string_view, Value, CountingLess> ordered_{CountingLess{&probes_}};
};

#endif  // MTALLY_TALLY_NAME_TABLE_H_
