/*
 * Gathers the counts of one chunk in a tally of distinct names, then brings them into the shared
 * list. A chunk's tally must be merged first, then its record blocks in order, and the tally
 * cleared only after that, since records can refer to its names by number. Without an area list,
 * merging notes each name's list entry, which such records use directly. The two reserve functions
 * walk the same data beforehand, so that memory is asked for before the list changes.
 */
#include "tally/chunk_tally.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>

#include "tally/tally.h"

ChunkTally::ChunkTally(std::size_t max_names, std::size_t max_bytes, NameTable::HashFn hash)
    : max_names_(max_names), max_bytes_(max_bytes), bytes_(new char[max_bytes]), table_(hash, false) {
  assert(max_names > 0 && max_bytes > 0);
  names.reserve(std::min<std::size_t>(max_names, 64));
}

NameTable::Entry ChunkTally::enter(const char* name, std::size_t len, std::uint64_t hash) {
  // The subtraction cannot wrap, as used_ never passes max_bytes_. An empty name needs no bytes
  // but still takes one of the max_names_ places.
  if (names.size() == max_names_ || max_bytes_ - used_ < len) return {name, 0};
  char* text = bytes_.get() + used_;
  if (len) std::memcpy(text, name, len);
  used_ += len;
  assert(hash == NameTable::process_hash(name, len));
  names.push_back(Name{text, static_cast<std::uint32_t>(len), hash});
  // The size after the push is the index plus one: the first name gets 1, leaving 0 to mean that
  // the name did not fit.
  return {text, names.size()};
}

std::size_t ChunkTally::add_batch(const CountedPiece* pieces, std::size_t n) {
  // One after the other: a tally's names are few, in the processor's cache.
  for (std::size_t i = 0; i < n; ++i)
    if (!add(pieces[i].name, pieces[i].len, pieces[i].count)) return i;
  return n;
}

void ChunkTally::clear() {
  names.clear();
  joining_.clear();
  used_ = 0;
  table_.clear();
  pieces_ = 0;
  found = 0;
}

void reserve_merge(const ChunkTally& tally, AreaNode* head) {
  // Upper bounds: names already in the list are counted too.
  std::size_t joining = 0, bytes = 0;
  for (const ChunkTally::Name& n : tally.names)
    if (!options.area_list_given || n.first_zero != ChunkTally::kNever) {
      ++joining;
      bytes += n.len;
    }
  if (options.area_list_given) tally.joining_.reserve(joining);
  reserve_entries(head, joining, bytes);
}

void merge_chunk(ChunkTally& tally, AreaNode*& head, Count& found) {
  found = wrap_add(found, tally.found);
  std::vector<ChunkTally::Name>& names = tally.names;
  if (!options.area_list_given) {
    // In batches, with the hashes the tally has had; a list begun here is
    // in HEAD from its first name on.
    constexpr std::size_t kBatch = 64;
    CountedPiece batch[kBatch];
    std::uint64_t hashes[kBatch];
    AreaEntry* entries[kBatch];
    for (std::size_t i = 0; i < names.size();) {
      // With no list yet, the first batch is a single name, so HEAD is set before the rest: 130
      // names go in as 1, 64, 64 and 1.
      const std::size_t m = head ? std::min(kBatch, names.size() - i) : 1;
      for (std::size_t j = 0; j < m; ++j) {
        const ChunkTally::Name& n = names[i + j];
        batch[j] = CountedPiece{n.text, n.len, n.sum};
        hashes[j] = n.hash;
      }
      head = add_entries(head, batch, m, hashes, entries);
      for (std::size_t j = 0; j < m; ++j) names[i + j].entry = entries[j];
      i += m;
    }
    return;
  }
  std::vector<const ChunkTally::Name*>& joining = tally.joining_;
  joining.clear();
  for (const ChunkTally::Name& n : names) {
    if (AreaEntry* entry = find_entry(head, n.text, n.len))
      entry->add_count(n.sum);
    else if (n.first_zero != ChunkTally::kNever)
      joining.push_back(&n);
  }
  // Piece numbers are unique within a chunk, so no two names tie.
  std::sort(joining.begin(), joining.end(), [](const ChunkTally::Name* a, const ChunkTally::Name* b) {
    return a->first_zero < b->first_zero;
  });
  for (const ChunkTally::Name* n : joining) {
    // Joins with a count of 0, as its zero piece would, then takes what followed: pieces 5, 0, 7
    // give the new entry 7, not 12.
    head = add_entry(head, n->text, n->len, 0);
    find_entry(head, n->text, n->len)->add_count(n->sum_since_zero);
  }
}

// The pieces, their hashes, then the names' bytes.
std::size_t RecordBlock::storage_size(std::size_t max_pieces) {
  static_assert(alignof(CountedPiece) >= alignof(std::uint64_t) && kBytes % alignof(CountedPiece) == 0);
  return max_pieces * (sizeof(CountedPiece) + sizeof(std::uint64_t)) + kBytes;
}

RecordBlock::RecordBlock(std::size_t max_pieces, char* storage)
    : max_pieces_(max_pieces), own_(storage ? nullptr : new char[storage_size(max_pieces)]) {
  assert(max_pieces > 0);
  char* const at = storage ? storage : own_.get();
  assert(reinterpret_cast<std::uintptr_t>(at) % alignof(CountedPiece) == 0);
  // Trivial types: their lifetimes begin, their bytes stay untouched until
  // records come.
  pieces_ = reinterpret_cast<CountedPiece*>(at);
  std::uninitialized_default_construct_n(pieces_, max_pieces);
  // The hashes start aligned because the pieces before them are at least as strictly aligned.
  hashes_ = reinterpret_cast<std::uint64_t*>(pieces_ + max_pieces);
  std::uninitialized_default_construct_n(hashes_, max_pieces);
  bytes_ = reinterpret_cast<char*>(hashes_ + max_pieces);
}

void enter_records(const RecordBlock& records, const ChunkTally& tally, AreaNode*& head, Count& found) {
  const CountedPiece* pieces = records.pieces();
  const std::uint64_t* hashes = records.hashes();
  const std::size_t n = records.size();
  found = wrap_add(found, static_cast<Count>(n));
  // The pieces of names in the tally take their counts at once; the others
  // go to the list in batches, in order, a list begun here in HEAD from its
  // first name on.
  constexpr std::size_t kBatch = 64;
  CountedPiece batch[kBatch];
  std::uint64_t batch_hashes[kBatch];
  std::size_t m = 0;
  auto enter = [&] {
    head = add_entries(head, batch, m, hashes ? batch_hashes : nullptr);
    m = 0;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const CountedPiece& p = pieces[i];
    if (!p.name) {
      // A null name marks a tally name, with its number from 1 in len: 2 means names[1]. Its entry
      // must already be set by merge_chunk.
      tally.names[p.len - 1].entry->add_count(p.count);
      continue;
    }
    batch[m] = p;
    if (hashes) batch_hashes[m] = hashes[i];
    ++m;
    if (m == kBatch || !head) enter();
  }
  // Enters the partial last batch; m can be 0 here, as after exactly 64 named pieces.
  enter();
}

void reserve_records(const RecordBlock& records, AreaNode* head) {
  // A name that repeats in the block is counted each time, so these too are upper bounds; pieces
  // with a null name add nothing new to the list.
  std::size_t names = 0, bytes = 0;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records.pieces()[i].name) {
      ++names;
      bytes += records.pieces()[i].len;
    }
  reserve_entries(head, names, bytes);
}
