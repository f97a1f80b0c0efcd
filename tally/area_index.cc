/*
 * Looks a name up first in a direct-mapped cache, then in a hash table with linear probing, or in
 * an ordered map once the table has been given up. A miss leaves its tag and cache place behind
 * for the insert of the same name, so no other miss may come between the two. Growth and over-long
 * probes share one rebuild, which may change the key. Entries and their name bytes are only
 * pointed to, not freed here.
 */
#include "tally/area_index.h"

#include <bit>
#include <cstring>

#include "tally/name_hash.h"

namespace {

constexpr std::size_t kFirstSlots = 64;

// A new key for a rebuild, derived from the old one through the hash: as
// secret as the process's key, and unrelated to the old one.
SipKey next_key(const SipKey& key) {
  return SipKey{siphash24(key, "rekey.0", 7), siphash24(key, "rekey.1", 7)};
}

}  // namespace

AreaIndex::AreaIndex(HashFn hash)
    : hash_(hash),
      key_(process_key()),
      slots_(new Slot[kFirstSlots]()),
      mask_(kFirstSlots - 1),
      recent_(new Recent[std::size_t{1} << kRecentBits]()) {}

AreaIndex::~AreaIndex() {
  delete[] slots_;
  delete[] recent_;
}

AreaIndex::Recent* AreaIndex::recent_slot(const char* name, std::size_t len) const {
  // The top kRecentBits bits of the product are the index: with 10 bits the shift is 54 and the
  // result stays within 0 to 1023.
  return &recent_[(name_sketch(name, len) * 0x9e3779b97f4a7c15ULL) >> (64 - kRecentBits)];
}

void AreaIndex::count(std::size_t probes) {
  probes_ += probes;
  if (probes > longest_) longest_ = probes;
}

AreaEntry* AreaIndex::find(const char* name, std::size_t len) {
  const std::uint32_t len32 = static_cast<std::uint32_t>(len);
  Recent* recent = recent_slot(name, len);
  // The entry is tested first because an unused place has length 0 and a null name, and would pass
  // the length test for the empty name.
  if (recent->entry && recent->len == len32 && same_name_bytes(recent->name, name, len)) return recent->entry;
  AreaEntry* entry = find_keyed(name, len);
  if (entry)
    *recent = Recent{entry->get_name(), len32, entry};
  else
    pending_recent_ = recent;
  return entry;
}

AreaEntry* AreaIndex::find_keyed(const char* name, std::size_t len) {
  const std::uint32_t len32 = static_cast<std::uint32_t>(len);
  while (!is_ordered()) {
    const std::uint32_t tag = tag_of(name, len);
    std::size_t n = 0;
    for (std::size_t i = tag & mask_; n < kProbeCap; i = (i + 1) & mask_) {
      ++n;
      const Slot& slot = slots_[i];
      // Names are never removed and each sits in the first free slot from its home, so a free slot
      // proves the name absent.
      if (!slot.entry) {
        count(n);
        pending_tag_ = tag;
        pending_rekeys_ = rekeys_;
        return nullptr;
      }
      if (slot.tag == tag && slot.len == len32 && same_name_bytes(slot.name, name, len)) {
        count(n);
        return slot.entry;
      }
    }
    count(n);
    rebuild(mask_ + 1, true, nullptr);
  }
  const std::uint64_t before = probes_;
  const auto it = ordered_.find(std::string_view(name, len));
  count(static_cast<std::size_t>(probes_ - before));
  return it == ordered_.end() ? nullptr : it->second;
}

void AreaIndex::insert(AreaNode* node, std::size_t len) {
  tail = node;
  AreaEntry* entry = node->entry;
  const char* name = entry->get_name();
  *pending_recent_ = Recent{name, static_cast<std::uint32_t>(len), entry};
  // With 64 slots the 32nd name still fits (64 > 64 is false); the 33rd first doubles the table to
  // 128.
  if (!is_ordered() && 2 * (used_ + 1) > mask_ + 1) rebuild(2 * (mask_ + 1), false, nullptr);
  if (is_ordered()) {
    ordered_.emplace(std::string_view(name, len), entry);
    return;
  }
  // A rebuild since find() has changed the key.
  const std::uint32_t tag = pending_rekeys_ == rekeys_ ? pending_tag_ : tag_of(name, len);
  const Slot slot{tag, static_cast<std::uint32_t>(len), entry, name};
  ++used_;
  if (!place(slots_, mask_, slot)) rebuild(mask_ + 1, true, &slot);
  // rebuild() moves only the old table into the map, not the extra slot, so the new name is
  // entered here.
  if (is_ordered()) ordered_.emplace(std::string_view(name, len), entry);
}

bool AreaIndex::place(Slot* slots, std::size_t mask, const Slot& slot) {
  std::size_t n = 0;
  for (std::size_t i = slot.tag & mask; n < kProbeCap; i = (i + 1) & mask) {
    ++n;
    if (!slots[i].entry) {
      slots[i] = slot;
      count(n);
      return true;
    }
  }
  count(n);
  return false;
}

void AreaIndex::rebuild(std::size_t size, bool rekey, const Slot* extra) {
  Slot* const old = slots_;
  const std::size_t old_size = mask_ + 1;
  for (;;) {
    if (rekey) {
      if (rekeys_ == kMaxRekeys) {
        // The hash is beaten: order the names instead.
        for (std::size_t k = 0; k < old_size; ++k)
          if (old[k].entry) ordered_.emplace(std::string_view(old[k].name, old[k].len), old[k].entry);
        delete[] old;
        slots_ = nullptr;
        return;
      }
      ++rekeys_;
      key_ = next_key(key_);
    }
    Slot* const fresh = new Slot[size]();
    bool placed = true;
    for (std::size_t k = 0; placed && k <= old_size; ++k) {
      const Slot* from = k < old_size ? &old[k] : extra;
      if (!from || !from->entry) continue;
      Slot slot = *from;
      // A tag does not depend on the table's size, so plain growth reuses it; only a new key makes
      // it stale.
      if (rekey) slot.tag = tag_of(slot.name, slot.len);
      placed = place(fresh, size - 1, slot);
    }
    if (placed) {
      delete[] old;
      slots_ = fresh;
      mask_ = size - 1;
      return;
    }
    // The old table stays untouched until every name is placed, so the next round starts from it
    // again, at the same size but under a new key.
    delete[] fresh;
    rekey = true;
  }
}
