// What one chunk of the parallel scan counted, and the rule by which it
// joins the list: merged in file order, the chunks' tallies and records
// make the list that one reading from start to end makes.
#ifndef MTALLY_TALLY_CHUNK_TALLY_H_
#define MTALLY_TALLY_CHUNK_TALLY_H_

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tally/count_and_name.h"
#include "tally/edition.h"
#include "tally/name_table.h"
#include "tally/text_rules.h"

struct AreaNode;

// Per name, in order of first appearance, the sum of all its pieces and,
// for the area-list rule, the sum from its first zero-count piece on.
//
// A tally holds a bounded number of names and name bytes, so that what the
// chunks of the parallel scan hold while they wait to be merged is bounded
// by design: the pieces of a chunk behind the first name that does not fit
// go to records (RecordBlock) instead.  The default bounds, 1024 names and 64 KiB of them, are far above
// the few hundred areas of a log that the threads serve, and hold a tally,
// table included, within about 225 KiB.
class ChunkTally {
 public:
  static constexpr std::size_t kMaxNames = 1024;
  static constexpr std::size_t kMaxNameBytes = 64 * 1024;
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};
  struct Name {
    const char* text;  // the tally's own copy, kept until clear()
    std::uint32_t len;
    std::uint64_t first_zero = kNever;  // number of that piece in the chunk
    Count sum = 0;
    Count sum_since_zero = 0;
  };

  // MAX_NAMES and MAX_BYTES (at least 1) bound what it holds; HASH is for
  // tests (NameTable).
  explicit ChunkTally(std::size_t max_names = kMaxNames, std::size_t max_bytes = kMaxNameBytes,
                      NameTable::HashFn hash = nullptr);

  // Adds a piece; false, and nothing added, when its name is new and does
  // not fit.
  bool add(const char* name, std::size_t len, Count count) {
    const NameTable::Value at = table_.find_or_insert(name, len, [&] { return enter(name, len); });
    if (!at) return false;
    Name& n = names[at - 1];
    n.sum = wrap_add(n.sum, count);
    if (n.first_zero != kNever)
      n.sum_since_zero = wrap_add(n.sum_since_zero, count);
    else if (count == 0)
      n.first_zero = pieces_;
    ++pieces_;
    found = wrap_add(found, 1);
    return true;
  }
  // Empties the tally for the next chunk; its storage stays.
  void clear();
  const NameTable& table() const { return table_; }
  // The pieces it has taken.
  std::uint64_t pieces() const { return pieces_; }

  std::vector<Name> names;
  Count found = 0;

 private:
  // Copies a new name into the bytes and appends it to names; an entry of
  // value 0 when it does not fit.
  NameTable::Entry enter(const char* name, std::size_t len);

  const std::size_t max_names_;
  const std::size_t max_bytes_;
  std::unique_ptr<char[]> bytes_;  // the names' bytes, in order; they do not move
  std::size_t used_ = 0;
  NameTable table_;  // name -> 1 + index into names
  std::uint64_t pieces_ = 0;
  // merge_chunk's room for the names that join under an area list.
  mutable std::vector<const Name*> joining_;
  friend void reserve_merge(const ChunkTally& tally, AreaNode* head);
  friend void merge_chunk(const ChunkTally& tally, AreaNode*& head, Count& found);
};

// Has now what merge_chunk(TALLY, HEAD, ...) asks for, HEAD not null, so
// that the merge asks for no memory (reserve_entries); std::bad_alloc,
// nothing added to the list, when memory lacks.
void reserve_merge(const ChunkTally& tally, AreaNode* head);

// Adds TALLY to the list at HEAD, and its pieces to FOUND, as its pieces,
// read one by one, would have.  Known names take the chunk's sum.  A new
// name is appended, in order of first appearance, with its sum; while an
// area list is in force it joins only at its first zero-count piece, with
// the sum from there on, and the new names join in the order of those
// pieces.
void merge_chunk(const ChunkTally& tally, AreaNode*& head, Count& found);

// Counted pieces in file order, each with its own copy of its name (the
// window they were found in is reused): what a chunk counts behind the
// names its tally holds, handed to the thread that holds the list in
// blocks of bounded size.
class RecordBlock {
 public:
  static constexpr std::size_t kPieces = 1024;
  static constexpr std::size_t kBytes = 32 * 1024;
  static_assert(kBytes >= kPieceMax, "an empty block takes any name of a piece");

  // MAX_PIECES (at least 1) bounds the pieces of a block; tests make it
  // small.
  explicit RecordBlock(std::size_t max_pieces = kPieces);

  // Appends P with a copy of its name; false, and nothing added, when the
  // block is full.
  bool add(const CountedPiece& p) {
    assert(p.len <= kBytes);
    if (count_ == max_pieces_ || kBytes - used_ < p.len) return false;
    char* name = bytes_.get() + used_;
    if (p.len) std::memcpy(name, p.name, p.len);
    used_ += p.len;
    pieces_[count_++] = CountedPiece{name, p.len, p.count};
    return true;
  }
  const CountedPiece* pieces() const { return pieces_.get(); }
  std::size_t size() const { return count_; }
  void clear() { count_ = used_ = 0; }

 private:
  const std::size_t max_pieces_;
  std::unique_ptr<CountedPiece[]> pieces_;
  std::unique_ptr<char[]> bytes_;
  std::size_t count_ = 0;
  std::size_t used_ = 0;
};

// Adds the N counted pieces at RECORDS to the list at HEAD, and each to
// FOUND, in order, as the reading in order does (add_entries).  A list
// begun here is in HEAD from its first name on, so that a caller can
// release what there is of it when memory runs out.
void enter_records(const CountedPiece* records, std::size_t n, AreaNode*& head, Count& found);
// Has now what enter_records(RECORDS, N, HEAD, ...) asks for, HEAD not
// null, as reserve_merge.
void reserve_records(const CountedPiece* records, std::size_t n, AreaNode* head);

#endif  // MTALLY_TALLY_CHUNK_TALLY_H_
