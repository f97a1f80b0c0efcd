// What count_log makes of a file, as plain values that tests compare: the
// list's entries, the number of counted pieces, the longest name and
// whether a read failed.
#ifndef MTALLY_TESTS_REAL_TALLY_H_
#define MTALLY_TESTS_REAL_TALLY_H_

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tally/chunk_threads.h"
#include "tally/file_source.h"
#include "tally/log_scan.h"
#include "tally/tally.h"
#include "tests/run_state.h"

struct Tallied {
  std::vector<std::pair<std::string, long long>> entries;
  long long found = 0;
  long long longest = 0;  // max_name_len
  bool failed = false;
  bool operator==(const Tallied&) const = default;
};

inline void PrintTo(const Tallied& t, std::ostream* os) {
  *os << "found " << t.found << ", longest " << t.longest << (t.failed ? ", failed" : "") << ":";
  for (const auto& [name, count] : t.entries) *os << " [" << name << "]=" << count;
}

// What count_log makes of the file PATH with SETTINGS, with the area list
// LISTED when given, from the run state of a program's start.
inline Tallied real_tally(const std::string& path, const std::vector<std::string>* listed,
                          const ScanSettings& settings) {
  reset_run_state();
  options.area_list_given = listed != nullptr;
  AreaNode* head = nullptr;
  if (listed)
    for (const std::string& name : *listed) head = add_entry(head, name.c_str(), 0);
  FileSource* log = FileSource::open(path.c_str());
  Tallied got;
  got.found = count_log(log, head, settings);
  got.failed = log->failed();
  delete log;
  for (const AreaNode* node = head; node; node = node->next)
    got.entries.emplace_back(node->entry->get_name(), node->entry->get_count());
  got.longest = max_name_len;
  release_list(head, false);
  reset_run_state();
  return got;
}

#endif  // MTALLY_TESTS_REAL_TALLY_H_
