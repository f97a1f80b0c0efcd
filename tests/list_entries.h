// A tally list as its (name, count) pairs in list order: what the unit
// tests compare a list with.
#ifndef MTALLY_TESTS_LIST_ENTRIES_H_
#define MTALLY_TESTS_LIST_ENTRIES_H_

#include <string>
#include <utility>
#include <vector>

#include "tally/edition.h"
#include "tally/tally.h"

using Entries = std::vector<std::pair<std::string, Count>>;

inline Entries entries_of(const AreaNode* head) {
  Entries all;
  for (; head; head = head->next) all.emplace_back(head->entry->get_name(), head->entry->get_count());
  return all;
}

#endif  // MTALLY_TESTS_LIST_ENTRIES_H_
