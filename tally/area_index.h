// The tally list's index: finds a name's entry, and the list's tail, without
// walking the chain, which stays the order of record.
//
// An open-addressing table keyed by SipHash-2-4 under a secret key, so that
// names chosen by whoever writes the log collide no more often than random
// ones.  Its worst case is bounded even if the hash failed: a lookup or an
// insert that looks at more than kProbeCap slots rebuilds the table under a
// new key, and after kMaxRekeys such rebuilds the index moves into an
// ordered map, where every lookup costs O(log n) comparisons whatever the
// names.
//
// In front of either sits a small cache of recently found names, placed by
// a cheap unkeyed hash and checked byte for byte, which spares the keyed
// hash for the few busy areas of an ordinary log.  Names chosen to collide
// there only make it miss: one comparison more per lookup.
#ifndef MTALLY_TALLY_AREA_INDEX_H_
#define MTALLY_TALLY_AREA_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string_view>

#include "tally/siphash.h"
#include "tally/tally.h"

struct AreaIndex {
 public:
  using HashFn = std::uint64_t (*)(const SipKey& key, const char* name, std::size_t len);
  // With a sound hash and the table at most half full the longest probes
  // seen are 20-30 slots, so one past 128 means the hash is being beaten.
  static constexpr std::size_t kProbeCap = 128;
  static constexpr unsigned kMaxRekeys = 3;

  // HASH is for tests, which put a broken one in to reach the fallback;
  // null is SipHash-2-4, called inline.
  explicit AreaIndex(HashFn hash = nullptr);
  ~AreaIndex();
  AreaIndex(const AreaIndex&) = delete;
  AreaIndex& operator=(const AreaIndex&) = delete;

  // The entry of NAME, of LEN bytes, or null.
  AreaEntry* find(const char* name, std::size_t len);
  // Enters NODE, the new tail, whose name of LEN bytes the last find() missed.
  void insert(AreaNode* node, std::size_t len);

  AreaNode* tail = nullptr;

  // What the lookups cost, for tests: slots looked at (names compared, once
  // ordered) in all lookups and inserts, and the most in any one of them.
  // A lookup that the cache answers looks at none.
  std::uint64_t probes() const { return probes_; }
  std::size_t longest_probe() const { return longest_; }
  unsigned rekeys() const { return rekeys_; }
  bool is_ordered() const { return slots_ == nullptr; }

 private:
  // A name found or entered lately; LEN is exact, as in Slot.
  struct Recent {
    const char* name;
    std::uint32_t len;
    AreaEntry* entry;  // null: empty
  };
  static constexpr int kRecentBits = 10;

  struct Slot {
    std::uint32_t tag;  // the hash's high half: home slot and a quick check
    std::uint32_t len;  // names are at most a piece long, so this is exact
    AreaEntry* entry;   // null: the slot is free
    const char* name;   // the entry's name, kept here to save a load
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

  AreaEntry* find_keyed(const char* name, std::size_t len);
  std::uint32_t tag_of(const char* name, std::size_t len) const {
    return static_cast<std::uint32_t>((hash_ ? hash_(key_, name, len) : siphash24(key_, name, len)) >> 32);
  }
  void count(std::size_t probes);
  // Puts SLOT into the free slot nearest its home; false past kProbeCap.
  bool place(Slot* slots, std::size_t mask, const Slot& slot);
  // Moves every name, and EXTRA when given, into a table of SIZE slots:
  // under a new key when REKEY, and again while any name lands too far from
  // its home; into the ordered map once the rekeys are used up.
  void rebuild(std::size_t size, bool rekey, const Slot* extra);

  Recent* recent_slot(const char* name, std::size_t len) const;

  HashFn hash_;
  SipKey key_;
  Slot* slots_;
  std::size_t mask_;  // number of slots - 1, a power of two minus one
  std::size_t used_ = 0;
  Recent* recent_;
  std::uint32_t pending_tag_ = 0;     // the tag of the name find() last missed
  unsigned pending_rekeys_ = 0;       // and rekeys_ at the time
  Recent* pending_recent_ = nullptr;  // and its place in recent_
  unsigned rekeys_ = 0;
  std::uint64_t probes_ = 0;
  std::size_t longest_ = 0;
  std::map<std::string_view, AreaEntry*, CountingLess> ordered_{CountingLess{&probes_}};
};

#endif  // MTALLY_TALLY_AREA_INDEX_H_
