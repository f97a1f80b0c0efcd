#include "tally/tally.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tally/output.h"

RunOptions options;
Count max_name_len = 0;

// The list's index: an open-addressing hash table from name to node, so
// that finding a name costs O(1) on average instead of a walk of the list,
// and the tail, so that appending needs no walk either.  The chain itself
// stays the order of record.  The hash is seeded anew in every run, so that
// no fixed set of names makes every lookup collide.
struct AreaIndex {
  struct Slot {
    std::uint32_t hash;  // the low half of the name's hash
    std::uint32_t len;   // and its length, with wrap-around
    AreaEntry* entry;    // null: the slot is free
    const char* name;    // the entry's name, kept here to save a load
  };
  Slot* slots;
  std::size_t mask;  // number of slots - 1, a power of two minus one
  std::size_t used = 0;
  std::uint64_t seed;
  AreaNode* tail = nullptr;

  AreaIndex();
  ~AreaIndex() { delete[] slots; }
  AreaIndex(const AreaIndex&) = delete;
  AreaIndex& operator=(const AreaIndex&) = delete;

  std::uint64_t hash(const char* name, std::size_t len) const;
  // The entry of NAME, of LEN bytes and the hash H, or null.
  AreaEntry* find(const char* name, std::size_t len, std::uint64_t h) const;
  // Enters NODE, the new tail, whose name has LEN bytes and the hash H.
  void insert(AreaNode* node, std::size_t len, std::uint64_t h);
};

namespace {

constexpr std::size_t kFirstSlots = 64;

std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The last N bytes of a name, N < 8, as a number.
std::uint64_t load_tail(const char* p, std::size_t n) {
  std::uint64_t w = 0;
  for (std::size_t k = 0; k < n; ++k) w |= std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
  return w;
}

std::uint32_t load_half(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// True when the LEN bytes at A and at B are the same.  Area names are
// short, so this compares them in place with a few loads that stay within
// the LEN bytes, where a call of memcmp would cost more than the comparison.
bool same_bytes(const char* a, const char* b, std::size_t len) {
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
  if (len >= 4)
    return load_half(a) == load_half(b) && load_half(a + len - 4) == load_half(b + len - 4);
  for (std::size_t i = 0; i < len; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  return h;
}

}  // namespace

AreaIndex::AreaIndex()
    : slots(new Slot[kFirstSlots]()), mask(kFirstSlots - 1) {
  // Any value that differs from run to run will do: the address space
  // layout and the clock.
  std::uint64_t local = 0;
  seed = mix(reinterpret_cast<std::uintptr_t>(&local) ^
             static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
             reinterpret_cast<std::uintptr_t>(this));
}

std::uint64_t AreaIndex::hash(const char* name, std::size_t len) const {
  std::uint64_t h = seed ^ (len * 0x9e3779b97f4a7c15ULL);
  if (len >= 8) {
    // The first, the middle and the last word, which cover names of up to
    // 24 bytes (nearly all of them) without a loop, and the whole words
    // between them in longer names.
    h = (h ^ load_word(name)) * 0x9fb21c651e98df25ULL;
    h = (h ^ load_word(name + len / 2 - 4)) * 0xc2b2ae3d27d4eb4fULL;
    if (len > 24)
      for (std::size_t i = 8; i + 8 < len; i += 8) h = (h ^ load_word(name + i)) * 0x9fb21c651e98df25ULL;
    return mix(h ^ load_word(name + len - 8));
  }
  if (len >= 4) return mix(h ^ (std::uint64_t{load_half(name)} << 32 | load_half(name + len - 4)));
  return mix(h ^ load_tail(name, len));
}

AreaEntry* AreaIndex::find(const char* name, std::size_t len, std::uint64_t h) const {
  const std::uint32_t low = static_cast<std::uint32_t>(h);
  const std::uint32_t len32 = static_cast<std::uint32_t>(len);
  for (std::size_t i = (h >> 32) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots[i];
    if (!slot.entry) return nullptr;
    // Same length: the entry's name has LEN bytes before its terminator.
    if (slot.hash == low && slot.len == len32 && same_bytes(slot.name, name, len))
      return slot.entry;
  }
}

void AreaIndex::insert(AreaNode* node, std::size_t len, std::uint64_t h) {
  if (2 * (used + 1) > mask + 1) {
    // Keep at least half of the slots free: double the table.
    const Slot* old = slots;
    const std::size_t old_size = mask + 1;
    mask = 2 * old_size - 1;
    slots = new Slot[mask + 1]();
    for (std::size_t k = 0; k < old_size; ++k) {
      if (!old[k].entry) continue;
      std::size_t i = hash(old[k].name, old[k].len) >> 32 & mask;
      while (slots[i].entry) i = (i + 1) & mask;
      slots[i] = old[k];
    }
    delete[] old;
  }
  std::size_t i = (h >> 32) & mask;
  while (slots[i].entry) i = (i + 1) & mask;
  slots[i] = Slot{static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(len), node->entry,
                  node->entry->get_name()};
  ++used;
  tail = node;
}

AreaEntry::AreaEntry(const char* text, Count n) : AreaEntry(text, std::strlen(text), n) {}

AreaEntry::AreaEntry(const char* text, std::size_t len, Count n) {
  Count name_len = static_cast<Count>(len);
  if (name_len > max_name_len) max_name_len = name_len;
  name = new char[len + 1];
  std::memcpy(name, text, len);
  name[len] = '\0';
  count = n;
}

AreaEntry::~AreaEntry() { delete[] name; }

void AreaEntry::reset() {
  delete[] name;
  name = nullptr;
  count = 0;
}

bool AreaEntry::name_equals(const char* other) const {
  return name && std::strcmp(name, other) == 0;
}

namespace {

AreaNode* new_node(AreaIndex* index, const char* name, std::size_t len, Count count, std::uint64_t h) {
  AreaNode* node = new AreaNode;
  node->entry = new AreaEntry(name, len, count);
  index->insert(node, len, h);
  return node;
}

}  // namespace

AreaNode* add_entry(AreaNode* head, const char* name, Count count) {
  return add_entry(head, name, std::strlen(name), count);
}

AreaNode* add_entry(AreaNode* head, const char* name, std::size_t len, Count count) {
  if (options.debug) errors << "add_entry(" << std::string_view(name, len) << "," << count << ")" << eol;

  if (!head) {
    if (options.debug) errors << "New list" << eol;
    AreaIndex* index = new AreaIndex;
    head = new_node(index, name, len, count, index->hash(name, len));
    head->index = index;
    return head;
  }

  AreaIndex* index = head->index;
  const std::uint64_t h = index->hash(name, len);
  if (AreaEntry* entry = index->find(name, len, h)) {
    if (options.debug) errors << "Old entry " << entry->get_count() << "+" << count << eol;
    entry->add_count(count);
    return head;
  }

  if (options.area_list_given && count != 0) {
    if (options.debug) errors << "Not added" << eol;
    return head;
  }
  if (options.debug) errors << "New entry " << count << eol;
  AreaNode* tail = index->tail;
  tail->next = new_node(index, name, len, count, h);
  return head;
}

AreaEntry* find_entry(const AreaNode* head, const char* name, std::size_t len) {
  if (!head) return nullptr;
  const AreaIndex* index = head->index;
  return index->find(name, len, index->hash(name, len));
}

Count release_list(AreaNode* head, bool trace) {
  if (head) delete head->index;
  Count released = 0;
  while (head) {
    if (trace) errors << "Deleting " << head->entry->get_name() << eol;
    AreaNode* next = head->next;
    head->entry->reset();
    delete head->entry;
    delete head;
    released = wrap_add(released, 1);
    head = next;
  }
  return released;
}
