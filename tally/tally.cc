#include "tally/tally.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "tally/name_table.h"
#include "tally/output.h"
#include "tally/window_scan.h"

RunOptions options;
Count max_name_len = 0;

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

bool AreaEntry::name_equals(const char* other) const { return name && std::strcmp(name, other) == 0; }

namespace {

// A node and its entry in one allocation: a log of a million areas holds a
// million of them.
struct NodeBlock {
  AreaNode node;
  AreaEntry entry;
  NodeBlock(const char* name, std::size_t len, Count count) : entry(name, len, count) { node.entry = &entry; }
};
static_assert(std::is_standard_layout_v<NodeBlock>, "a node's address is its block's");

AreaNode* new_node(const char* name, std::size_t len, Count count) {
  return &(new NodeBlock(name, len, count))->node;
}

void delete_node(AreaNode* node) {
  node->entry->reset();
  delete reinterpret_cast<NodeBlock*>(node);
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

AreaNode* new_list(const char* name, std::size_t len, Count count) {
  if (options.debug) errors << "New list" << eol;
  AreaNode* head = new_node(name, len, count);
  head->index = new AreaIndex;
  head->index->tail = head;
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
  AreaNode* node = new_node(name, len, count);
  index->tail->next = node;
  index->tail = node;
  made = true;
  return {node->entry->get_name(), AreaIndex::value_of(node->entry)};
}

AreaNode* add_entries(AreaNode* head, const CountedPiece* pieces, std::size_t n) {
  std::size_t i = 0;
  // The traces follow each piece's lookup, so -D takes them one by one.
  for (; i < n && (options.debug || !head); ++i)
    head = add_entry(head, pieces[i].name, pieces[i].len, pieces[i].count);
  if (i == n) return head;
  AreaIndex* const index = head->index;
  constexpr std::size_t kAhead = 64;
  NameTable::Ahead ahead[kAhead];
  AreaEntry* found[kAhead];
  while (i < n) {
    const CountedPiece* const batch = pieces + i;
    const std::size_t m = std::min(kAhead, n - i);
    for (std::size_t j = 0; j < m; ++j) ahead[j] = index->names.look_ahead(batch[j].name, batch[j].len);
    // In order: a name new in the batch is entered at its first piece and
    // found at the others.
    for (std::size_t j = 0; j < m; ++j) {
      const CountedPiece& p = batch[j];
      bool made = false;
      const NameTable::Value value = index->names.find_or_insert(
          p.name, p.len, ahead[j], [&] { return append_entry(index, p.name, p.len, p.count, made); });
      found[j] = value && !made ? AreaIndex::entry_of(value) : nullptr;
      if (found[j]) prefetch_line(found[j]);
    }
    for (std::size_t j = 0; j < m; ++j)
      if (found[j]) found[j]->add_count(batch[j].count);
    i += m;
  }
  return head;
}

AreaEntry* find_entry(AreaNode* head, const char* name, std::size_t len) {
  return head ? AreaIndex::entry_of(head->index->names.find(name, len)) : nullptr;
}

Count release_list(AreaNode* head, bool trace) {
  if (head) delete head->index;
  Count released = 0;
  while (head) {
    if (trace) errors << "Deleting " << head->entry->get_name() << eol;
    AreaNode* next = head->next;
    delete_node(head);
    released = wrap_add(released, 1);
    head = next;
  }
  return released;
}
