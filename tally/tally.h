// The tally list: one entry per area name with the sum of the counts added
// for it, in the order in which the names first arrived, and the run
// options.  Built on the list: the area list (area_list.h), the log scan
// (log_scan.h) and the report (report.h).
#ifndef MTALLY_TALLY_TALLY_H_
#define MTALLY_TALLY_TALLY_H_

#include <cstddef>

#include "tally/edition.h"

// Program-wide run options, set while the command line is parsed and only
// read afterwards.
struct RunOptions {
  bool debug = false;            // -D: trace messages on the error stream
  bool counts_first = false;     // -r: count-first report layout
  bool show_total = false;       // -t: total line behind the report
  bool area_list_given = false;  // -aFILE: only listed areas take counts
};
extern RunOptions options;

// Length of the longest name of any entry made so far; traverse() widens
// it by 2 into the report's pad width.
extern Count max_name_len;

// One area's tally.  Owns a private copy of the name.
class AreaEntry {
 public:
  AreaEntry(const char* name, Count count);
  // The same for a name of LEN bytes that need not be followed by a zero.
  AreaEntry(const char* name, std::size_t len, Count count);
  ~AreaEntry();
  AreaEntry(const AreaEntry&) = delete;
  AreaEntry& operator=(const AreaEntry&) = delete;

  // Releases the name and zeroes the count; the entry itself stays.
  void reset();
  bool name_equals(const char* name) const;
  Count get_count() const { return count; }
  void add_count(Count n) { count = wrap_add(count, n); }
  const char* get_name() const { return name; }

 private:
  Count count;
  char* name;
};

struct AreaIndex;  // tally.cc

// One link of the list.  The head node also carries the list's index, which
// finds a name's entry and the tail without walking the chain.
struct AreaNode {
  AreaNode* next = nullptr;
  AreaEntry* entry = nullptr;
  AreaIndex* index = nullptr;  // head node only
};

// Adds COUNT to NAME's entry, or appends a new entry for NAME behind the
// last one.  While an area list is in force a new name is refused unless
// COUNT is 0.  Returns the list's head (a new one when HEAD is null).  NAME
// is only read; the entry keeps its own copy.
AreaNode* add_entry(AreaNode* head, const char* name, Count count);
// The same for a name of LEN bytes that need not be followed by a zero byte
// (the log scan passes names that lie inside the text it reads).
AreaNode* add_entry(AreaNode* head, const char* name, std::size_t len, Count count);

// The entry of NAME, of LEN bytes, in the list, or null.  Writes no trace.
AreaEntry* find_entry(AreaNode* head, const char* name, std::size_t len);

// Releases the whole list and returns the number of nodes released.  With
// TRACE, writes "Deleting NAME" for each.  deltree() traces under -D.
Count release_list(AreaNode* head, bool trace);
inline Count deltree(AreaNode* head) { return release_list(head, options.debug); }

#endif  // MTALLY_TALLY_TALLY_H_
