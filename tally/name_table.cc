/*
 * Maps names to nonzero values in a hash table with linear probing, where a search takes at most
 * kProbeCap steps. A lookup() that misses tells insert() which free slot it ended at, so no other
 * insert may come between the two. When a run of probes reaches the cap, rebuild() changes the
 * key, and once the rekeys are used up the names move to an ordered map until clear().
 */
#include "tally/name_table.h"

#include <algorithm>
#include <cassert>

#include "tally/name_hash.h"

namespace {

// A power of two, and growth only doubles it, so size - 1 (here 63) works as the mask.
constexpr std::size_t kFirstSlots = 64;

// A new key for a rebuild, derived from the old one through the hash: as
// secret as the process's key, and unrelated to the old one.
SipKey next_key(const SipKey& key) {
  return SipKey{siphash24(key, "rekey.0", 7), siphash24(key, "rekey.1", 7)};
}

}  // namespace

NameTable::NameTable(HashFn hash)
    : hash_(hash), key_(process_key()), slots_(new Slot[kFirstSlots]()), mask_(kFirstSlots - 1) {}

NameTable::~NameTable() { delete[] slots_; }

// An ordered table has no slot array and needs a new one; otherwise the array is emptied at the
// size it has grown to.
void NameTable::clear() {
  if (is_ordered()) {
    ordered_.clear();
    slots_ = new Slot[kFirstSlots]();
    mask_ = kFirstSlots - 1;
  } else {
    std::fill(slots_, slots_ + mask_ + 1, Slot{});
  }
  std::fill(std::begin(cache_), std::end(cache_), CacheSet{});
  key_ = process_key();
  used_ = 0;
  rekeys_ = 0;
  probes_ = 0;
  longest_ = 0;
}

void NameTable::count(std::size_t probes) {
  probes_ += probes;
  if (probes > longest_) longest_ = probes;
}

NameTable::Value NameTable::lookup(const char* name, std::size_t len, Recent recent, Miss& miss) {
  const std::uint32_t len32 = static_cast<std::uint32_t>(len);
  while (!is_ordered()) {
    const std::uint32_t tag = tag_of(name, len);
    std::size_t n = 0;
    for (std::size_t i = tag & mask_; n < kProbeCap; i = (i + 1) & mask_) {
      ++n;
      const Slot& slot = slots_[i];
      // A free slot ends the search: place() would have put the name here or earlier.
      if (!slot.value) {
        count(n);
        miss = Miss{tag, i, rebuilds_};
        return 0;
      }
      if (slot.tag == tag && slot.len == len32 && same_name_bytes(slot.name, name, len)) {
        count(n);
        recent.set_slot(i, len, slot.value);
        return slot.value;
      }
    }
    count(n);
    // Same size, new key; the loop then computes the tag afresh, or leaves once the table is
    // ordered.
    rebuild(mask_ + 1, true, nullptr);
  }
  const std::uint64_t before = probes_;
  const auto it = ordered_.find(std::string_view(name, len));
  count(static_cast<std::size_t>(probes_ - before));
  return it == ordered_.end() ? 0 : it->second;
}

void NameTable::insert(const Miss& miss, const Entry& entry, std::size_t len, Recent recent) {
  assert(entry.value != 0 && "0 marks a free slot");
  const std::uint32_t len32 = static_cast<std::uint32_t>(len);
  // Keeps the slots at most half full: of 64, the 33rd name (2 * 33 > 64) doubles them to 128.
  if (!is_ordered() && 2 * (used_ + 1) > mask_ + 1) rebuild(2 * (mask_ + 1), false, nullptr);
  if (is_ordered()) {
    ordered_.emplace(std::string_view(entry.name, len), entry.value);
    return;
  }
  ++used_;
  // No rebuild since the lookup, so its slot and tag still hold.
  if (miss.rebuilds == rebuilds_) {
    slots_[miss.at] = Slot{miss.tag, len32, entry.value, entry.name};
    recent.set_slot(miss.at, len, entry.value);
    return;
  }
  // The growth has moved the names, and may have changed the key.
  const Slot slot{tag_of(entry.name, len), len32, entry.value, entry.name};
  if (const std::size_t at = place(slots_, mask_, slot))
    recent.set_slot(at - 1, len, entry.value);
  else
    rebuild(mask_ + 1, true, &slot);
  // A rebuild that turns to the ordered map moves only the old slots, not the extra one.
  if (is_ordered()) ordered_.emplace(std::string_view(entry.name, len), entry.value);
}

// Returns the index plus one, so that 0 can mean no free slot within the cap. Does not look for
// duplicates: the name must be absent.
std::size_t NameTable::place(Slot* slots, std::size_t mask, const Slot& slot) {
  std::size_t n = 0;
  for (std::size_t i = slot.tag & mask; n < kProbeCap; i = (i + 1) & mask) {
    ++n;
    if (!slots[i].value) {
      slots[i] = slot;
      count(n);
      return i + 1;
    }
  }
  count(n);
  return 0;
}

void NameTable::rebuild(std::size_t size, bool rekey, const Slot* extra) {
  ++rebuilds_;
  std::fill(std::begin(cache_), std::end(cache_), CacheSet{});
  Slot* const old = slots_;
  const std::size_t old_size = mask_ + 1;
  for (;;) {
    if (rekey) {
      if (rekeys_ == kMaxRekeys) {
        // The hash is beaten: order the names instead.
        for (std::size_t k = 0; k < old_size; ++k)
          if (old[k].value) ordered_.emplace(std::string_view(old[k].name, old[k].len), old[k].value);
        delete[] old;
        slots_ = nullptr;
        return;
      }
      ++rekeys_;
      key_ = next_key(key_);
    }
    Slot* const fresh = new Slot[size]();
    bool placed = true;
    // The step k == old_size stands for the extra slot.
    for (std::size_t k = 0; placed && k <= old_size; ++k) {
      const Slot* from = k < old_size ? &old[k] : extra;
      if (!from || !from->value) continue;
      Slot slot = *from;
      if (rekey) slot.tag = tag_of(slot.name, slot.len);
      placed = place(fresh, size - 1, slot) != 0;
    }
    if (placed) {
      delete[] old;
      slots_ = fresh;
      mask_ = size - 1;
      return;
    }
    delete[] fresh;
    // A growth that cannot place a name goes on as a rekey at the larger size, starting again from
    // the old slots, which are still whole.
    rekey = true;
  }
}
