/*
 * Builds and frees the tally list: a chain in order of first arrival, with an index on the head
 * node that leads from a name to its entry. The inline add_entry asks that index, which calls
 * append_entry for a name it lacks. Index keys point at the entries' own name copies, so an entry
 * must keep its name while the index is in use.
 */
#include "tally/tally.h"

#include <cstring>
#include <string_view>

#include "tally/name_table.h"
#include "tally/output.h"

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
  // Null keeps the destructor from freeing the name twice, as release_list resets each entry
  // before deleting it.
  name = nullptr;
  count = 0;
}

bool AreaEntry::name_equals(const char* other) const { return name && std::strcmp(name, other) == 0; }

namespace {

AreaNode* new_node(const char* name, std::size_t len, Count count) {
  AreaNode* node = new AreaNode;
  node->entry = new AreaEntry(name, len, count);
  return node;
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

// Doesn't look at area_list_given, so the first name is taken whatever its count.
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

// MADE tells add_entry that the count is already in the entry; without it a new name with 5 would
// end at 10.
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

AreaEntry* find_entry(AreaNode* head, const char* name, std::size_t len) {
  return head ? AreaIndex::entry_of(head->index->names.find(name, len)) : nullptr;
}

Count release_list(AreaNode* head, bool trace) {
  // The index goes first, while the names its keys point at still exist.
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
