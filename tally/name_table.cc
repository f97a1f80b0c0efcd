/*
 * Finds and enters names in the keyed slots behind the cache, and grows, rekeys or abandons those
 * slots when they fill up or probes run too long. A lookup that misses hands insert the free slot
 * it stopped at, which holds only while rebuilds_ is unchanged. Growing and rekeying both go
 * through rebuild; a new key also raises epoch_, so that a hash taken earlier is recognised as
 * stale. Once the rekeys are used up, slots_ is null and the ordered map answers instead.
 */
#include "tally/name_table.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <new>

#include "tally/platform.h"
#include "tally/process_key.h"

namespace {

// Must be a power of two, since mask_ is the size less one. At most half the slots are used, so 64
// take 32 names and the 33rd doubles them.
constexpr std::size_t kFirstSlots = 64;
// Tables of this size or more go on huge pages where the system has them:
// a lookup in a table of millions of names then misses in the processor's
// translation cache far less often.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A new key for a rebuild, derived from the old one through the hash: as
// secret as the process's key, and unrelated to the old one.
SipKey next_key(const SipKey& key) {
  // The labels differ in their last byte, so each half of the new key is a hash of its own; 7 is
  // their length.
  return SipKey{siphash24(key, "rekey.0", 7), siphash24(key, "rekey.1", 7)};
}

}  // namespace

NameTable::NameTable(HashFn hash, bool cache)
    : hash_(hash), key_(process_key()), slots_(new_slots(kFirstSlots)), mask_(kFirstSlots - 1) {
  // Without this cache_bound_ stays 0, so recent_set gives no set and the unwritten cache is not
  // read.
  if (cache) empty_cache();
}

void NameTable::empty_cache() {
  std::fill(std::begin(cache_), std::end(cache_), CacheSet{});
  cache_bound_ = kCacheNames + 1;
}

NameTable::~NameTable() {
  release_reserve();
  if (slots_) free_slots(slots_, mask_ + 1);
}

void NameTable::reserve(std::size_t more) {
  if (is_ordered()) return;
  // From 64 slots and no names, 100 more need 128 and then 256 slots; the loop stops at 512,
  // because 256 already take 128 names.
  std::size_t k = 0;
  // The sizes insert() doubles the table through on the way to MORE names.
  for (std::size_t size = 2 * (mask_ + 1); 2 * (used_ + more) > size / 2; size *= 2, ++k) {
    assert(k < kMaxKept && "a reserve is for the names of a chunk or a block of records");
    if (kept_[k].size == size) continue;
    assert(!kept_[k].slots && "what is kept grows with the table");
    kept_[k] = Kept{new_slots(size), size};
  }
}

void NameTable::release_reserve() {
  for (Kept& kept : kept_) {
    if (kept.slots) free_slots(kept.slots, kept.size);
    kept = Kept{};
  }
}

NameTable::Slot* NameTable::kept_or_new_slots(std::size_t size) {
  if (kept_[0].size != size) return new_slots(size);
  Slot* const slots = kept_[0].slots;
  std::copy(kept_ + 1, kept_ + kMaxKept, kept_);
  // The shift leaves the last entry in two places; cleared here, or its slots could be freed
  // twice.
  kept_[kMaxKept - 1] = Kept{};
  return slots;
}

NameTable::Slot* NameTable::new_slots(std::size_t size) {
  const std::size_t bytes = size * sizeof(Slot);
  const bool huge = bytes >= kHugePage;
  // With 32-byte slots the huge alignment starts at 65536 slots. free_slots works out the same
  // alignment from the size, so it must be given the size allocated here.
  void* storage = ::operator new (bytes, std::align_val_t{huge ? kHugePage : alignof(Slot)});
  // Asked for before the pages are first touched, which is when they are
  // given.
  if (huge) platform::advise_huge_pages(storage, bytes);
  Slot* const slots = static_cast<Slot*>(storage);
  std::uninitialized_value_construct_n(slots, size);
  return slots;
}

void NameTable::free_slots(Slot* slots, std::size_t size) {
  const std::size_t bytes = size * sizeof(Slot);
  ::operator delete (slots, std::align_val_t{bytes >= kHugePage ? kHugePage : alignof(Slot)});
}

NameTable::Slot NameTable::make_slot(const char* name, std::size_t len, Value value) {
  assert(len <= kMaxLen && "names are at most a piece long");
  Slot slot{};
  slot.len = static_cast<std::uint16_t>(len);
  slot.value = value;
  if (len <= kHeldBytes) {
    if (len) std::memcpy(slot.bytes, name, len);
  } else {
    // A name of 23 bytes keeps its first 14 here and its address in the 8 bytes or fewer behind
    // them, so the caller's copy must stay in place.
    std::memcpy(slot.bytes, name, kHeadBytes);
    std::memcpy(slot.bytes + kLongAt, &name, sizeof name);
  }
  return slot;
}

void NameTable::clear() {
  release_reserve();
  ordered_.clear();  // and what a move into it left there when memory ran out
  if (is_ordered()) {
    slots_ = new_slots(kFirstSlots);
    mask_ = kFirstSlots - 1;
  } else {
    std::fill(slots_, slots_ + mask_ + 1, Slot{});
  }
  empty_cache();
  // Goes together with rekeys_ = 0 below: under_process_key() trusts that count when it accepts a
  // hash made beforehand.
  key_ = process_key();
  ++epoch_;
  used_ = 0;
  rekeys_ = 0;
  probes_ = 0;
  longest_ = 0;
}

void NameTable::note_probes(std::size_t probes) {
  probes_ += probes;
  if (probes > longest_) longest_ = probes;
}

NameTable::Value NameTable::lookup(const char* name, std::size_t len, const Ahead& ahead, Recent recent,
                                   Miss& miss) {
  std::uint64_t hash = ahead.hash;
  unsigned epoch = ahead.epoch;
  while (!is_ordered()) {
    if (epoch != epoch_) {  // a rekey came between: hashed again
      hash = hash_of(name, len);
      epoch = epoch_;
    }
    std::size_t n = 0;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask_; n < kProbeCap; i = (i + 1) & mask_) {
      ++n;
      const Slot& slot = slots_[i];
      // Names are never removed singly, so a free slot on the way proves that the name is absent.
      if (!slot.value) {
        note_probes(n);
        miss = Miss{i, rebuilds_};
        return 0;
      }
      if (holds(slot, name, len)) {
        note_probes(n);
        recent.set_slot(i, len, slot.value);
        return slot.value;
      }
    }
    note_probes(n);
    // Same size, new key: the next round hashes the name again, or the loop ends because the table
    // has become ordered.
    rebuild(mask_ + 1, true, nullptr);
  }
  const std::uint64_t before = probes_;
  const auto it = ordered_.find(std::string_view(name, len));
  note_probes(static_cast<std::size_t>(probes_ - before));
  return it == ordered_.end() ? 0 : it->second;
}

void NameTable::insert(const Miss& miss, const Entry& entry, std::size_t len, Recent recent) {
  assert(entry.value != 0 && "0 marks a free slot");
  // Done before the name is counted or placed. It may end in the ordered map, hence the second
  // test of is_ordered().
  if (!is_ordered() && 2 * (used_ + 1) > mask_ + 1) rebuild(2 * (mask_ + 1), false, nullptr);
  if (is_ordered()) {
    ordered_.emplace(std::string(entry.name, len), entry.value);
    return;
  }
  ++used_;
  const Slot slot = make_slot(entry.name, len, entry.value);
  if (miss.rebuilds == rebuilds_) {
    slots_[miss.at] = slot;
    recent.set_slot(miss.at, len, entry.value);
    return;
  }
  // The growth has moved the names, and may have changed the key.
  if (const std::size_t at = place(slots_, mask_, slot, hash_of(entry.name, len)))
    recent.set_slot(at - 1, len, entry.value);
  else
    rebuild(mask_ + 1, true, &slot);
}

// Compares no names, so the caller must know that the name is not in SLOTS yet. The probe wraps at
// the end: with mask 63, slot 63 is followed by slot 0.
std::size_t NameTable::place(Slot* slots, std::size_t mask, const Slot& slot, std::uint64_t hash) {
  std::size_t n = 0;
  for (std::size_t i = static_cast<std::size_t>(hash) & mask; n < kProbeCap; i = (i + 1) & mask) {
    ++n;
    if (!slots[i].value) {
      slots[i] = slot;
      note_probes(n);
      return i + 1;
    }
  }
  note_probes(n);
  return 0;
}

void NameTable::rebuild(std::size_t size, bool rekey, const Slot* extra) {
  ++rebuilds_;
  // The cache's ways hold slot numbers, which are followed for names over 16 bytes and mean
  // nothing once the names move.
  if (cache_bound_) empty_cache();
  Slot* const old = slots_;
  const std::size_t old_size = mask_ + 1;
  for (;;) {
    if (rekey && !take_new_key()) {
      move_to_ordered(old, old_size, extra);  // the hash is beaten
      free_slots(old, old_size);
      slots_ = nullptr;
      return;
    }
    if (Slot* const fresh = placed_anew(old, old_size, extra, size)) {
      free_slots(old, old_size);
      slots_ = fresh;
      mask_ = size - 1;
      return;
    }
    // The same key would fail the same way at this size, so each further try takes a new one.
    rekey = true;
  }
}

bool NameTable::take_new_key() {
  if (rekeys_ == kMaxRekeys) return false;
  ++rekeys_;
  // Makes lookup hash again for any lookup begun under the old key.
  ++epoch_;
  key_ = next_key(key_);
  return true;
}

NameTable::Slot* NameTable::placed_anew(const Slot* old, std::size_t old_size, const Slot* extra,
                                        std::size_t size) {
  Slot* const fresh = kept_or_new_slots(size);
  // One round more than OLD has slots: the last one takes EXTRA, the name being inserted, which is
  // not in OLD.
  for (std::size_t k = 0; k <= old_size; ++k) {
    const Slot* from = k < old_size ? &old[k] : extra;
    if (!from || !from->value) continue;
    if (!place(fresh, size - 1, *from, hash_of(name_of(*from), from->len))) {
      free_slots(fresh, size);
      return nullptr;
    }
  }
  return fresh;
}

// Copies each name into a string of the map's own, because short names live in the slots that
// rebuild frees next.
void NameTable::move_to_ordered(const Slot* old, std::size_t old_size, const Slot* extra) {
  for (std::size_t k = 0; k <= old_size; ++k) {
    const Slot* from = k < old_size ? &old[k] : extra;
    if (from && from->value) ordered_.emplace(std::string(name_of(*from), from->len), from->value);
  }
}
