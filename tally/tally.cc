#include "tally/tally.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "tally/output.h"

RunOptions options;
Count max_name_len = 0;

// Names map to their nodes, so that a lookup does not walk the list; the
// tail is kept for appending.  The chain itself stays the order of record.
struct AreaIndex {
  std::unordered_map<std::string_view, AreaNode*> nodes;
  AreaNode* tail = nullptr;
};

AreaEntry::AreaEntry(const char* text, Count n) {
  std::size_t len = std::strlen(text);
  Count name_len = static_cast<Count>(len);
  if (name_len > max_name_len) max_name_len = name_len;
  name = new char[len + 1];
  std::memcpy(name, text, len + 1);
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

AreaNode* new_node(AreaIndex* index, const char* name, Count count) {
  AreaNode* node = new AreaNode;
  node->entry = new AreaEntry(name, count);
  index->nodes.emplace(node->entry->get_name(), node);
  index->tail = node;
  return node;
}

}  // namespace

AreaNode* add_entry(AreaNode* head, const char* name, Count count) {
  if (options.debug) errors << "add_entry(" << name << "," << count << ")" << eol;

  if (!head) {
    if (options.debug) errors << "New list" << eol;
    AreaIndex* index = new AreaIndex;
    head = new_node(index, name, count);
    head->index = index;
    return head;
  }

  AreaIndex* index = head->index;
  auto found = index->nodes.find(name);
  if (found != index->nodes.end()) {
    AreaEntry* entry = found->second->entry;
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
  tail->next = new_node(index, name, count);
  return head;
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
