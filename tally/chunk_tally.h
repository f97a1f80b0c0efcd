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

class AreaEntry;
struct AreaNode;

// Per name, in order of first appearance, the sum of all its pieces and,
// for the area-list rule, the sum from its first zero-count piece on.
//
// A tally holds a bounded number of names and name bytes, so that what the
// chunks of the parallel scan hold while they wait to be merged is bounded
// by design: the pieces of a chunk behind the first name that does not fit
// go to records (RecordBlock) instead.  The default bounds, 1024 names and
// 64 KiB of them, are far above the few hundred areas of an ordinary log,
// and hold a tally, table included, within about 240 KiB.
class ChunkTally {
 public:
  static constexpr std::size_t kMaxNames = 1024;
  static constexpr std::size_t kMaxNameBytes = 64 * 1024;
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};
  struct Name {
    const char* text;  // the tally's own copy, kept until clear()
    std::uint32_t len;
    std::uint64_t hash;                 // NameTable::process_hash, for the list
    std::uint64_t first_zero = kNever;  // number of that piece in the chunk
    Count sum = 0;
    Count sum_since_zero = 0;
    AreaEntry* entry = nullptr;  // in the list, once merged without an area list
  };

  // MAX_NAMES and MAX_BYTES (at least 1) bound what it holds; HASH is for
  // tests (NameTable).
  explicit ChunkTally(std::size_t max_names = kMaxNames, std::size_t max_bytes = kMaxNameBytes,
                      NameTable::HashFn hash = nullptr);

  // Adds a piece; false, and nothing added, when its name is new and does
  // not fit.
  bool add(const char* name, std::size_t len, Count count) {
    const NameTable::Ahead ahead = table_.look_ahead(name, len);
    const NameTable::Value at = table_.find_or_insert(
        name, len, ahead, [&] { return enter(name, len, table_.process_hash(name, len, ahead)); });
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
  // Adds the N PIECES in order: how many were added before the first whose
  // name is new and does not fit.
  std::size_t add_batch(const CountedPiece* pieces, std::size_t n);
  // The number of NAME in names, from 1, when the tally holds it; else 0,
  // and NAME's NameTable::process_hash in HASH.
  std::size_t number_of(const char* name, std::size_t len, std::uint64_t& hash) {
    const NameTable::Ahead ahead = table_.look_ahead(name, len);
    const NameTable::Value at = table_.find(name, len, ahead);
    if (!at) hash = table_.process_hash(name, len, ahead);
    return at;
  }
  // Empties the tally for the next chunk; its storage stays.
  void clear();
  const NameTable& table() const { return table_; }
  // The pieces it has taken.
  std::uint64_t pieces() const { return pieces_; }

  std::vector<Name> names;
  Count found = 0;

 private:
  // Copies a new name, of process_hash HASH, into the bytes and appends it
  // to names; an entry of value 0 when it does not fit.
  NameTable::Entry enter(const char* name, std::size_t len, std::uint64_t hash);

  const std::size_t max_names_;
  const std::size_t max_bytes_;
  std::unique_ptr<char[]> bytes_;  // the names' bytes, in order; they do not move
  std::size_t used_ = 0;
  NameTable table_;  // name -> 1 + index into names
  std::uint64_t pieces_ = 0;
  // merge_chunk's room for the names that join under an area list.
  mutable std::vector<const Name*> joining_;
  friend void reserve_merge(const ChunkTally& tally, AreaNode* head);
  friend void merge_chunk(ChunkTally& tally, AreaNode*& head, Count& found);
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
// pieces.  Without an area list each name's entry is noted in it, for the
// chunk's records (enter_records).
void merge_chunk(ChunkTally& tally, AreaNode*& head, Count& found);

// Counted pieces in file order, each with its own copy of its name (the
// window they were found in is reused) and the name's hash under the
// process's key, or the number of its name in the chunk's tally: what a
// chunk counts behind the names its tally holds, handed to the thread that
// holds the list in blocks of bounded size.  The hashes are had on the
// threads that read, which the list's thread would otherwise spend much of
// its time on; a piece of a name in the tally, whose entry is known once
// the tally is in the list, costs it no lookup.
class RecordBlock {
 public:
  static constexpr std::size_t kPieces = 1024;
  static constexpr std::size_t kBytes = 32 * 1024;
  static_assert(kBytes >= kPieceMax, "an empty block takes any name of a piece");

  // MAX_PIECES (at least 1) bounds the pieces of a block; tests make it
  // small.  The block has its storage of its own, or lies in STORAGE,
  // storage_size(MAX_PIECES) bytes aligned as new gives them, which stay
  // the caller's and outlive it: a worker's blocks in one allocation are
  // one mapping of the system's to make and to unmake, not two a block
  // (the pieces' and the names').
  explicit RecordBlock(std::size_t max_pieces = kPieces, char* storage = nullptr);
  static std::size_t storage_size(std::size_t max_pieces);

  // Appends P with a copy of its name, and its name's HASH
  // (NameTable::process_hash) where given; false, and nothing added, when
  // the block is full.  The pieces of a block all have their hash, or none.
  bool add(const CountedPiece& p, std::uint64_t hash) {
    assert(hash == NameTable::process_hash(p.name, p.len));
    assert((count_ == 0 || hashed_) && "a block hashed throughout");
    if (!add(p)) return false;
    hashes_[count_ - 1] = hash;
    hashed_ = true;
    return true;
  }
  bool add(const CountedPiece& p) {
    assert(p.len <= kBytes);
    if (count_ == max_pieces_ || kBytes - used_ < p.len) return false;
    char* name = bytes_ + used_;
    if (p.len) std::memcpy(name, p.name, p.len);
    used_ += p.len;
    pieces_[count_++] = CountedPiece{name, p.len, p.count};
    hashed_ = false;
    return true;
  }
  // Appends a piece of COUNT whose name is the chunk's tally's name number
  // NUMBER (from 1): its name is null, its length that number.  False, and
  // nothing added, when the block is full.  Such pieces go into blocks
  // whose other pieces have their hashes.
  bool add_known(std::size_t number, Count count) {
    assert(number > 0);
    assert((count_ == 0 || hashed_) && "a block hashed throughout");
    if (count_ == max_pieces_) return false;
    hashes_[count_] = 0;
    pieces_[count_++] = CountedPiece{nullptr, number, count};
    hashed_ = true;
    return true;
  }
  const CountedPiece* pieces() const { return pieces_; }
  // Null when the pieces have none.
  const std::uint64_t* hashes() const { return hashed_ ? hashes_ : nullptr; }
  std::size_t size() const { return count_; }
  void clear() { count_ = used_ = 0; }

 private:
  const std::size_t max_pieces_;
  std::unique_ptr<char[]> own_;  // the storage, unless the caller's
  CountedPiece* pieces_;
  std::uint64_t* hashes_;
  char* bytes_;
  std::size_t count_ = 0;
  std::size_t used_ = 0;
  bool hashed_ = false;
};

// Adds the pieces of RECORDS, a block of the chunk whose tally is TALLY
// (merged before), to the list at HEAD, and each to FOUND, in order, as the
// reading in order does (add_entries).  A list begun here is in HEAD from
// its first name on, so that a caller can release what there is of it
// when memory runs out.
void enter_records(const RecordBlock& records, const ChunkTally& tally, AreaNode*& head, Count& found);
// Has now what enter_records(RECORDS, ..., HEAD, ...) asks for, HEAD not
// null, as reserve_merge.
void reserve_records(const RecordBlock& records, AreaNode* head);

#endif  // MTALLY_TALLY_CHUNK_TALLY_H_
