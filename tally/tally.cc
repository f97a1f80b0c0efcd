#include "tally/tally.h"

#include <cstring>
#include <string_view>

#include "tally/area_index.h"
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
  name = nullptr;
  count = 0;
}

bool AreaEntry::name_equals(const char* other) const { return name && std::strcmp(name, other) == 0; }

namespace {

// Appends a node for NAME, which INDEX's last lookup has just missed.
AreaNode* new_node(AreaIndex* index, const char* name, std::size_t len, Count count) {
  AreaNode* node = new AreaNode;
  node->entry = new AreaEntry(name, len, count);
  index->insert(node, len);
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
    index->find(name, len);  // misses, and so readies the insert
    head = new_node(index, name, len, count);
    head->index = index;
    return head;
  }

  AreaIndex* index = head->index;
  if (AreaEntry* entry = index->find(name, len)) {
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
  tail->next = new_node(index, name, len, count);
  return head;
}

AreaEntry* find_entry(AreaNode* head, const char* name, std::size_t len) {
  return head ? head->index->find(name, len) : nullptr;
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
