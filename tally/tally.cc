#include "tally/tally.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>

#include "tally/count_and_name.h"
#include "tally/name_table.h"
#include "tally/output.h"
#include "tally/platform.h"

RunOptions options;
Count max_name_len = 0;

AreaEntry::AreaEntry(const char* text, Count n) : AreaEntry(text, std::strlen(text), n) {}

AreaEntry::AreaEntry(const char* text, std::size_t len, Count n)
    : AreaEntry(new char[len + 1], text, len, n) {
  owns_name = true;
}

AreaEntry::AreaEntry(char* copy, const char* text, std::size_t len, Count n) : count(n), name(copy) {
  Count name_len = static_cast<Count>(len);
  if (name_len > max_name_len) max_name_len = name_len;
  std::memcpy(name, text, len);
  name[len] = '\0';
}

AreaEntry::~AreaEntry() { reset(); }

void AreaEntry::reset() {
  if (owns_name) delete[] name;
  name = nullptr;
  count = 0;
}

bool AreaEntry::name_equals(const char* other) const { return name && std::strcmp(name, other) == 0; }

namespace {

// A node, its entry and the entry's name together, in the index's blocks:
// a log of a million areas holds a million of them, which on huge pages
// miss less in the processor's translation cache when their counts are
// added or their names compared.
struct NodeBlock {
  AreaNode node;
  AreaEntry entry;
  NodeBlock(const char* name, std::size_t len, Count count)
      : entry(reinterpret_cast<char*>(this + 1), name, len, count) {
    node.entry = &entry;
  }
  // The bytes of a block with a name of LEN bytes, whole words.
  static std::size_t size(std::size_t len) {
    return (sizeof(NodeBlock) + len + alignof(NodeBlock)) / alignof(NodeBlock) * alignof(NodeBlock);
  }
};
static_assert(std::is_standard_layout_v<NodeBlock>, "a node's address is its block's");

// A first block of 64 KiB holds the few hundred areas of an ordinary log;
// the blocks behind it, of 8 MiB, are offered huge pages.
constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
constexpr std::size_t kNextBlock = std::size_t{8} << 20;

AreaIndex::Block new_block(std::size_t size) {
  char* const bytes = static_cast<char*>(::operator new(size));
  if (size >= kNextBlock) platform::advise_huge_pages(bytes, size);
  return {bytes, size};
}

void* node_bytes(AreaIndex* index, std::size_t size) {
  std::vector<AreaIndex::Block>& blocks = index->blocks;
  if (blocks.empty() || blocks.back().size - index->block_used < size) {
    const std::size_t block = std::max(size, blocks.empty() ? kFirstBlock : kNextBlock);
    blocks.reserve(blocks.size() + 1);  // so that nothing can fail once the block is had
    if (index->kept.size >= block) {
      blocks.push_back(index->kept);
      index->kept = {nullptr, 0};
    } else {
      blocks.push_back(new_block(block));
    }
    index->block_used = 0;
  }
  void* const at = blocks.back().bytes + index->block_used;
  index->block_used += size;
  return at;
}

AreaNode* new_node(AreaIndex* index, const char* name, std::size_t len, Count count) {
  return &(new (node_bytes(index, NodeBlock::size(len))) NodeBlock(name, len, count))->node;
}

void destroy_node(AreaNode* node) {
  node->entry->reset();
  reinterpret_cast<NodeBlock*>(node)->~NodeBlock();
}

}  // namespace

AreaNode* add_entry(AreaNode* head, const char* name, Count count) {
  return add_entry(head, name, std::strlen(name), count);
}

void trace_add_entry(const char* name, std::size_t len, Count count) {
  errors << "add_entry(" << std::string_view(name, len) << "," << count << ")" << eol;
}

void trace_old_entry(const AreaEntry& entry, Count count) {
  errors << "Old entry " << entry.get_count() << "+" << count << eol;
}

AreaIndex::~AreaIndex() {
  for (const Block& block : blocks) ::operator delete(block.bytes);
  ::operator delete(kept.bytes);
}

void reserve_entries(AreaNode* head, std::size_t names, std::size_t name_bytes) {
  assert(head && "a list is begun by its first name");
  AreaIndex* const index = head->index;
  // Each node at most a word more than its block without the name.
  const std::size_t need = names * (sizeof(NodeBlock) + alignof(NodeBlock)) + name_bytes;
  assert(!index->blocks.empty());
  // What does not fit into the last block fits into the next.
  if (index->blocks.back().size - index->block_used < need && index->kept.size < need) {
    index->blocks.reserve(index->blocks.size() + 1);
    ::operator delete(index->kept.bytes);
    index->kept = {nullptr, 0};
    index->kept = new_block(std::max(need, kNextBlock));
  }
  index->names.reserve(names);
}

void release_reserve(AreaNode* head) {
  if (!head) return;
  head->index->names.release_reserve();
  ::operator delete(head->index->kept.bytes);
  head->index->kept = {nullptr, 0};
}

AreaNode* new_list(const char* name, std::size_t len, Count count) {
  if (options.debug) errors << "New list" << eol;
  std::unique_ptr<AreaIndex> made(new AreaIndex);
  AreaIndex* const index = made.get();
  AreaNode* head = new_node(index, name, len, count);
  made.release();
  head->index = index;
  index->tail = head;
  head->index->names.find_or_insert(name, len, [head] {
    return NameTable::Entry{head->entry->get_name(), AreaIndex::value_of(head->entry)};
  });
  return head;
}

NameTable::Entry append_entry(AreaIndex* index, const char* name, std::size_t len, Count count, bool& made) {
  if (options.area_list_given && count != 0) {
    if (options.debug) errors << "Not added" << eol;
    return {};
  }
  if (options.debug) errors << "New entry " << count << eol;
  AreaNode* node = new_node(index, name, len, count);
  index->tail->next = node;
  index->tail = node;
  made = true;
  return {node->entry->get_name(), AreaIndex::value_of(node->entry)};
}

namespace {

constexpr std::size_t kAhead = 64;

// add_entries without -D for up to kAhead pieces, once the list exists.  A
// name the cache knows is an old entry's, which takes its count at once;
// the others are looked up in order (a name new in the batch is entered at
// its first piece and found at the others), their entries' counts added
// after.
void enter_batch(AreaIndex* index, const CountedPiece* batch, std::size_t m, const std::uint64_t* hashes,
                 AreaEntry** entries) {
  assert(m <= kAhead);
  NameTable::Ahead ahead[kAhead];
  std::size_t at[kAhead];
  std::size_t left = 0;
  for (std::size_t j = 0; j < m; ++j) {
    ahead[left] = hashes ? index->names.look_ahead(batch[j].name, batch[j].len, hashes[j])
                         : index->names.look_ahead(batch[j].name, batch[j].len);
    if (ahead[left].value) {
      AreaEntry* const entry = AreaIndex::entry_of(ahead[left].value);
      entry->add_count(batch[j].count);
      if (entries) entries[j] = entry;
    } else {
      at[left++] = j;
    }
  }
  AreaEntry* found[kAhead];
  for (std::size_t k = 0; k < left; ++k) {
    const CountedPiece& p = batch[at[k]];
    bool made = false;
    const NameTable::Value value = index->names.find_or_insert(
        p.name, p.len, ahead[k], [&] { return append_entry(index, p.name, p.len, p.count, made); });
    found[k] = value && !made ? AreaIndex::entry_of(value) : nullptr;
    if (found[k]) prefetch_line(found[k]);
    if (entries) entries[at[k]] = AreaIndex::entry_of(value);
  }
  for (std::size_t k = 0; k < left; ++k)
    if (found[k]) found[k]->add_count(batch[at[k]].count);
}

}  // namespace

AreaNode* add_entries(AreaNode* head, const CountedPiece* pieces, std::size_t n, const std::uint64_t* hashes,
                      AreaEntry** entries) {
  std::size_t i = 0;
  // The traces follow each piece's lookup, so -D takes them one by one.
  for (; i < n && (options.debug || !head); ++i) {
    head = add_entry(head, pieces[i].name, pieces[i].len, pieces[i].count);
    if (entries) entries[i] = find_entry(head, pieces[i].name, pieces[i].len);
  }
  for (; i < n; i += kAhead)
    enter_batch(head->index, pieces + i, std::min(kAhead, n - i), hashes ? hashes + i : nullptr,
                entries ? entries + i : nullptr);
  return head;
}

AreaEntry* find_entry(AreaNode* head, const char* name, std::size_t len) {
  return head ? AreaIndex::entry_of(head->index->names.find(name, len)) : nullptr;
}

Count release_list(AreaNode* head, bool trace) {
  AreaIndex* const index = head ? head->index : nullptr;
  Count released = 0;
  while (head) {
    if (trace) errors << "Deleting " << head->entry->get_name() << eol;
    AreaNode* next = head->next;
    destroy_node(head);
    released = wrap_add(released, 1);
    head = next;
  }
  delete index;
  return released;
}
