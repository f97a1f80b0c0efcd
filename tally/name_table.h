// A table from area names to small values (an index, a pointer), for the
// list's index and the chunk tallies of the parallel scan.
//
// Open addressing keyed by SipHash-2-4 under the process's secret key, so
// that names chosen by whoever writes the log collide no more often than
// random ones.  Its worst case is bounded even if the hash failed: a lookup
// or an insert that looks at more than kProbeCap slots rebuilds the table
// under a new key, and after kMaxRekeys such rebuilds the table moves into
// an ordered map, where every lookup costs O(log n) comparisons whatever the
// names.
//
// A slot is half a line of the processor's cache and holds a name of up to
// kHeldBytes whole, with its length and value, so that such a name is found
// or told apart with one read of memory; a longer name's slot holds its
// first kHeadBytes and a pointer to its bytes, which its owner keeps in
// place.  A lookup can be begun ahead (look_ahead: the hash, and its slot
// fetched into the processor's cache), so that a batch of names waits for
// memory once and not once per name.
//
// In front of the open-addressing table sits a small cache of the names
// found lately, placed by a cheap unkeyed mix of their first and last word
// and checked against the whole name, which spares the keyed hash for the
// few busy areas of an ordinary log.  Names chosen to collide there only
// make it miss: two comparisons more per lookup.  The ordered map, a
// defence only, has no cache.
#ifndef MTALLY_TALLY_NAME_TABLE_H_
#define MTALLY_TALLY_NAME_TABLE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "tally/cpu.h"
#include "tally/process_key.h"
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

// Asks for the cache line at P to be fetched, for a read soon; nothing
// where the compiler offers no way to ask.
inline void prefetch_line(const void* p) {
#if MTALLY_X86
  _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#elif defined(__GNUC__)
  __builtin_prefetch(p);
#else
  static_cast<void>(p);
#endif
}

class NameTable {
 public:
  // What a name maps to; 0 stands for no entry.
  using Value = std::uintptr_t;
  using HashFn = std::uint64_t (*)(const SipKey& key, const char* name, std::size_t len);
  // A sound hash, the table at most half full, keeps every probe far
  // shorter: one past kProbeCap means the hash is being beaten.
  static constexpr std::size_t kProbeCap = 128;
  static constexpr unsigned kMaxRekeys = 3;
  // A name of up to kHeldBytes is held whole in its slot; of a longer one
  // the slot holds the first kHeadBytes.  Names are at most kMaxLen bytes.
  static constexpr std::size_t kHeldBytes = 22;
  static constexpr std::size_t kHeadBytes = 14;
  static constexpr std::size_t kMaxLen = UINT16_MAX;

  // A new name's entry: NAME points at the name's bytes, which must stay
  // where they are while the table holds them; VALUE is not 0.
  struct Entry {
    const char* name;
    Value value;
  };
  // A lookup begun by look_ahead: the name's value if the cache had it,
  // else its hash under the key of EPOCH.
  struct Ahead {
    Value value;
    std::uint64_t hash;
    unsigned epoch;
  };

  // HASH is for tests, which put a broken one in to reach the fallback;
  // null is SipHash-2-4, called inline.  Without CACHE the table has its
  // cache from its first clear() on: the parallel scan makes its chunks'
  // tallies so, and they are cleared by the threads that first use them.
  explicit NameTable(HashFn hash = nullptr, bool cache = true);
  ~NameTable();
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;

  // Begins the lookup of NAME, of LEN bytes: the cache's answer, or the
  // name's hash with its slot on the way into the processor's cache.
  Ahead look_ahead(const char* name, std::size_t len) {
    if (const Value value = cached(recent_set(name, len), name, len)) return {value, 0, epoch_};
    return ahead_of(hash_of(name, len));
  }
  // The same for a name whose process_hash() was had beforehand, on
  // another thread perhaps: used while the table is under the process's
  // key, hashed again once a rekey has changed it.
  Ahead look_ahead(const char* name, std::size_t len, std::uint64_t hash) {
    if (const Value value = cached(recent_set(name, len), name, len)) return {value, 0, epoch_};
    return ahead_of(under_process_key() ? hash : hash_of(name, len));
  }
  // NAME's hash under the process's key, which every table has until it
  // rekeys; the same from AHEAD, its lookup begun here, where that holds it.
  static std::uint64_t process_hash(const char* name, std::size_t len) {
    return siphash24(process_key(), name, len);
  }
  std::uint64_t process_hash(const char* name, std::size_t len, const Ahead& ahead) const {
    return !ahead.value && ahead.epoch == epoch_ && under_process_key() ? ahead.hash
                                                                        : process_hash(name, len);
  }
  // The value of NAME, of LEN bytes, whose lookup AHEAD began (any lookups
  // and inserts may have come between).  When the table does not hold
  // NAME, calls MAKE(), which returns the Entry to enter for it: its value
  // is returned; an Entry whose value is 0 enters nothing.
  template <typename Make>
  Value find_or_insert(const char* name, std::size_t len, const Ahead& ahead, Make make) {
    if (ahead.value) return ahead.value;
    const Recent recent = recent_set(name, len);
    Miss miss;
    if (const Value value = lookup(name, len, ahead, recent, miss)) return value;
    const Entry entry = make();
    if (entry.value) insert(miss, entry, len, recent);
    return entry.value;
  }
  template <typename Make>
  Value find_or_insert(const char* name, std::size_t len, Make make) {
    return find_or_insert(name, len, look_ahead(name, len), make);
  }
  // The value of NAME, of LEN bytes, or 0; the same with its lookup begun.
  Value find(const char* name, std::size_t len) { return find(name, len, look_ahead(name, len)); }
  Value find(const char* name, std::size_t len, const Ahead& ahead) {
    if (ahead.value) return ahead.value;
    Miss miss;
    return lookup(name, len, ahead, recent_set(name, len), miss);
  }
  // Forgets every name; the table is then as new, its storage kept.
  void clear();
  // Has now the slots that MORE inserts would grow the table into, kept
  // aside until those inserts take them (or release_reserve), so that the
  // inserts ask for no memory; std::bad_alloc, the table as it was, when it
  // lacks.  The ordered map, a defence only, has nothing kept for it.
  void reserve(std::size_t more);
  void release_reserve();

  // What the lookups cost, for tests: slots looked at (names compared, once
  // ordered) in all lookups and inserts, and the most in any one of them.
  // A lookup that the cache answers looks at none.
  std::uint64_t probes() const { return probes_; }
  std::size_t longest_probe() const { return longest_; }
  unsigned rekeys() const { return rekeys_; }
  bool is_ordered() const { return slots_ == nullptr; }
  // The cache set that NAME goes into, for tests, which make names meet.
  static std::size_t cache_set(const char* name, std::size_t len) { return set_of(key_of(name, len), len); }
  static constexpr std::size_t kCacheSets = 1024;

 private:
  // The cache: sets of two ways, each set one line of the processor's
  // cache.  A way holds a name found or filled lately by its length and its
  // Key, with its value and slot: a name of up to 16 bytes is found there
  // without a look at its slot, one not there is told so from the set
  // alone, a longer one is confirmed through its slot.  A name new to the
  // cache goes into the first way, the first way's into the second, so a
  // first way is never empty while its second is full.  Slots past 32 bits
  // are not cached.
  // Past kCacheNames names a name is seldom found there unless its log
  // keeps to a few, and the table is used without it.
  static constexpr std::size_t kCacheNames = 8 * kCacheSets;
  static constexpr int kCacheSetBits = std::countr_zero(kCacheSets);
  static_assert(std::has_single_bit(kCacheSets));
  // A name's first and last word (for a name shorter than 8 bytes, its
  // bytes in the first): with its length, the whole of a name up to 16
  // bytes.
  struct Key {
    std::uint64_t first;
    std::uint64_t last;
  };
  // Plain, so that a table made without its cache leaves the cache's
  // memory untouched; CacheSet{} is an empty set.
  struct Way {
    std::uint64_t first;
    std::uint64_t last;
    Value value;  // 0: empty
    std::uint32_t len;
    std::uint32_t slot;
  };
  struct alignas(64) CacheSet {
    Way way[2];
  };
  // A name's cache set, and its key there.
  struct Recent {
    CacheSet* set;
    Key key;
    void set_slot(std::size_t slot, std::size_t len, Value value) const {
      if (!set || slot > UINT32_MAX) return;
      set->way[1] = set->way[0];
      set->way[0] =
          Way{key.first, key.last, value, static_cast<std::uint32_t>(len), static_cast<std::uint32_t>(slot)};
    }
  };

  // A name of up to kHeldBytes: LEN, then its bytes, zero-padded; a longer
  // one: LEN, its first kHeadBytes, then the pointer to its bytes (at
  // kLongAt, aligned).  The name's hash is not kept: a rebuild hashes each
  // name again from its slot.
  struct alignas(32) Slot {
    std::uint16_t len;
    char bytes[kHeldBytes];
    Value value;  // 0: the slot is free
  };
  static constexpr std::size_t kLongAt = kHeadBytes;
  static_assert(offsetof(Slot, bytes) == 2 && offsetof(Slot, value) == 24);
  static_assert(kHeldBytes - kLongAt >= sizeof(const char*) && (2 + kLongAt) % alignof(const char*) == 0);
  static_assert(sizeof(Slot) == 32);
  static const char* long_name(const Slot& slot) {
    const char* name;
    std::memcpy(&name, slot.bytes + kLongAt, sizeof name);
    return name;
  }
  static const char* name_of(const Slot& slot) {
    return slot.len <= kHeldBytes ? slot.bytes : long_name(slot);
  }
  static Slot make_slot(const char* name, std::size_t len, Value value);
  static bool holds(const Slot& slot, const char* name, std::size_t len) {
    if (slot.len != len) return false;
    if (len <= kHeldBytes) return same_name_bytes(slot.bytes, name, len);
    return same_name_bytes(slot.bytes, name, kHeadBytes) && same_name_bytes(long_name(slot), name, len);
  }

  // Where a lookup that missed would put the name: the free slot it ended
  // at, valid for the insert that follows at once unless a rebuild moved
  // the names in between.
  struct Miss {
    std::size_t at = 0;
    std::uint64_t rebuilds = 0;
  };
  // The ordered fallback's comparison, which counts itself into probes_.
  // Bytes as unsigned, then the shorter first, as string_view would, whose
  // own comparison trips the conversion sanitizer inside the library.
  struct CountingLess {
    using is_transparent = void;
    std::uint64_t* count;
    bool operator()(std::string_view a, std::string_view b) const {
      ++*count;
      const int order = std::memcmp(a.data(), b.data(), a.size() < b.size() ? a.size() : b.size());
      return order < 0 || (order == 0 && a.size() < b.size());
    }
  };

  static Key key_of(const char* name, std::size_t len) {
    if (len >= 8) return {load_word(name), load_word(name + len - 8)};
    if (len >= 4) return {std::uint64_t{load_half(name)} << 32 | load_half(name + len - 4), 0};
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < len; ++i) bytes = bytes << 8 | static_cast<unsigned char>(name[i]);
    return {bytes, 0};
  }
  // A cheap, unkeyed mix of the key places a name in the cache; every hit
  // is confirmed.
  static std::size_t set_of(const Key& key, std::size_t len) {
    return static_cast<std::size_t>(((len ^ key.first ^ std::rotl(key.last, 29)) * 0x9e3779b97f4a7c15ULL) >>
                                    (64 - kCacheSetBits));
  }
  // No set (none read, none filled) once the table holds more names than
  // the cache would find often enough to pay for its look.
  Recent recent_set(const char* name, std::size_t len) {
    if (used_ >= cache_bound_) return {nullptr, {}};
    const Key key = key_of(name, len);
    return {&cache_[set_of(key, len)], key};
  }
  bool cache_holds(const Way& way, const Key& key, const char* name, std::size_t len) const {
    return way.len == len && way.first == key.first && way.last == key.last &&
           (len <= 16 || holds(slots_[way.slot], name, len));
  }
  // The value of NAME when RECENT, its cache set, holds it; else 0 (an
  // empty first way is the empty name's with no value).
  Value cached(Recent recent, const char* name, std::size_t len) const {
    if (!recent.set) return 0;
    const CacheSet& set = *recent.set;
    if (cache_holds(set.way[0], recent.key, name, len)) return set.way[0].value;
    if (cache_holds(set.way[1], recent.key, name, len)) return set.way[1].value;
    return 0;
  }
  std::uint64_t hash_of(const char* name, std::size_t len) const {
    return hash_ ? hash_(key_, name, len) : siphash24(key_, name, len);
  }
  bool under_process_key() const { return rekeys_ == 0 && !hash_; }
  Ahead ahead_of(std::uint64_t hash) const {
    if (!is_ordered()) prefetch_line(&slots_[static_cast<std::size_t>(hash) & mask_]);
    return {0, hash, epoch_};
  }
  // The keyed table (or the map) behind the cache: the value of NAME, whose
  // slot then goes into RECENT; or 0, and MISS says where NAME would go.
  Value lookup(const char* name, std::size_t len, const Ahead& ahead, Recent recent, Miss& miss);
  void insert(const Miss& miss, const Entry& entry, std::size_t len, Recent recent);
  void note_probes(std::size_t probes);
  // Puts SLOT, whose name has HASH, into the free slot nearest its home
  // and returns 1 + its number; 0 past kProbeCap.
  std::size_t place(Slot* slots, std::size_t mask, const Slot& slot, std::uint64_t hash);
  // Moves every name, and EXTRA when given, into a table of SIZE slots:
  // under a new key when REKEY, and again while any name lands too far from
  // its home; into the ordered map once the rekeys are used up.
  void rebuild(std::size_t size, bool rekey, const Slot* extra);
  // rebuild's steps: a new key (false when the rekeys are used up), the
  // names of OLD and EXTRA placed into new slots (null when one lands too
  // far), or moved into the ordered map.
  bool take_new_key();
  Slot* placed_anew(const Slot* old, std::size_t old_size, const Slot* extra, std::size_t size);
  void move_to_ordered(const Slot* old, std::size_t old_size, const Slot* extra);
  // Empties the cache, which is used from then on.
  void empty_cache();
  // Zeroed slots, on huge pages where the system has them and SIZE slots
  // fill some; released with their number.
  static Slot* new_slots(std::size_t size);
  static void free_slots(Slot* slots, std::size_t size);
  // Slots of SIZE that reserve() had, or new ones.
  Slot* kept_or_new_slots(std::size_t size);

  HashFn hash_;
  SipKey key_;
  Slot* slots_;
  std::size_t mask_;  // number of slots - 1, a power of two minus one
  std::size_t used_ = 0;
  CacheSet cache_[kCacheSets];
  // The cache is used while fewer names than this are in the table: 0 until
  // the cache has been emptied.
  std::size_t cache_bound_ = 0;
  unsigned epoch_ = 0;  // one more for each new key
  unsigned rekeys_ = 0;
  std::uint64_t rebuilds_ = 0;
  std::uint64_t probes_ = 0;
  std::size_t longest_ = 0;
  std::map<std::string, Value, CountingLess> ordered_{CountingLess{&probes_}};
  // What reserve() had, of the growing sizes, unused yet.
  struct Kept {
    Slot* slots = nullptr;
    std::size_t size = 0;
  };
  static constexpr std::size_t kMaxKept = 16;
  Kept kept_[kMaxKept];
};

#endif  // MTALLY_TALLY_NAME_TABLE_H_
