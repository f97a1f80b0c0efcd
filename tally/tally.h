// The tally list: one entry per area name with the sum of the counts added
// for it, in the order in which the names first arrived, and the run
// options.  Built on the list: the area list (area_list.h), the log scan
// (log_scan.h) and the report (report.h).
#ifndef MTALLY_TALLY_TALLY_H_
#define MTALLY_TALLY_TALLY_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tally/edition.h"
#include "tally/name_table.h"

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

// One area's tally, with a private copy of the name.
class AreaEntry {
 public:
  AreaEntry(const char* name, Count count);
  // The same for a name of LEN bytes that need not be followed by a zero.
  AreaEntry(const char* name, std::size_t len, Count count);
  // The same with the copy in COPY, LEN + 1 bytes that stay the caller's.
  AreaEntry(char* copy, const char* name, std::size_t len, Count count);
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
  bool owns_name = false;
  char* name;
};

struct AreaNode;
struct CountedPiece;  // count_and_name.h

// The list's index: the node of each name, and the tail, where the next
// name goes.  The names are the entries' own copies.
struct AreaIndex {
  NameTable names;  // each name's value is its entry
  AreaNode* tail = nullptr;
  // The nodes and their entries, in blocks released with the index.
  struct Block {
    char* bytes;
    std::size_t size;
  };
  std::vector<Block> blocks;
  std::size_t block_used = 0;  // of the last block
  Block kept{nullptr, 0};      // the next block, had ahead by reserve_entries
  AreaIndex() = default;
  ~AreaIndex();
  AreaIndex(const AreaIndex&) = delete;
  AreaIndex& operator=(const AreaIndex&) = delete;
  static NameTable::Value value_of(AreaEntry* entry) { return reinterpret_cast<NameTable::Value>(entry); }
  static AreaEntry* entry_of(NameTable::Value value) { return reinterpret_cast<AreaEntry*>(value); }
};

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
// add_entry's parts out of line: its -D traces of the call and of an old
// entry, the list made for the first name, and NAME, not in INDEX, added
// behind the tail (MADE set), or refused under an area list when COUNT is
// not 0 (an entry of value 0).
void trace_add_entry(const char* name, std::size_t len, Count count);
void trace_old_entry(const AreaEntry& entry, Count count);
AreaNode* new_list(const char* name, std::size_t len, Count count);
NameTable::Entry append_entry(AreaIndex* index, const char* name, std::size_t len, Count count, bool& made);
// The same for a name of LEN bytes that need not be followed by a zero byte
// (the log scan passes names that lie inside the text it reads).  Inline,
// so that a name the index finds takes its count in the caller's loop.
inline AreaNode* add_entry(AreaNode* head, const char* name, std::size_t len, Count count) {
  if (options.debug) trace_add_entry(name, len, count);
  if (!head) return new_list(name, len, count);
  bool made = false;
  const NameTable::Value value = head->index->names.find_or_insert(
      name, len, [&] { return append_entry(head->index, name, len, count, made); });
  if (value && !made) {
    AreaEntry* entry = AreaIndex::entry_of(value);
    if (options.debug) trace_old_entry(*entry, count);
    entry->add_count(count);
  }
  return head;
}

// The same as add_entry for each of the N PIECES in turn, traces and the
// area list's refusals included.  Without -D the pieces' lookups are begun
// together (NameTable::look_ahead) and their counts added after, so that a
// batch of names new to the processor's caches waits for memory about once.
// HASHES, when given, are the pieces' names' NameTable::process_hash;
// ENTRIES, when given, gets each piece's entry (null where it was refused).
AreaNode* add_entries(AreaNode* head, const CountedPiece* pieces, std::size_t n,
                      const std::uint64_t* hashes = nullptr, AreaEntry** entries = nullptr);

// Has now what NAMES new names of NAME_BYTES bytes in all would make the
// list at HEAD (not null) ask for: room in its index, and the next block
// for their nodes if they may not fit into the last; kept aside until the
// list grows into it, or release_reserve().  Adding up to that many names
// then asks for no memory.  std::bad_alloc, the list as it was, when
// memory lacks.
void reserve_entries(AreaNode* head, std::size_t names, std::size_t name_bytes);
void release_reserve(AreaNode* head);

// The entry of NAME, of LEN bytes, in the list, or null.  Writes no trace.
AreaEntry* find_entry(AreaNode* head, const char* name, std::size_t len);

// Releases the whole list and returns the number of nodes released.  With
// TRACE, writes "Deleting NAME" for each.  deltree() traces under -D.
Count release_list(AreaNode* head, bool trace);
inline Count deltree(AreaNode* head) { return release_list(head, options.debug); }

#endif  // MTALLY_TALLY_TALLY_H_
