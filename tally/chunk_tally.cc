#include "tally/chunk_tally.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "tally/tally.h"

ChunkTally::ChunkTally(std::size_t max_names, std::size_t max_bytes, NameTable::HashFn hash)
    : max_names_(max_names), max_bytes_(max_bytes), bytes_(new char[max_bytes]), table_(hash) {
  assert(max_names > 0 && max_bytes > 0);
  names.reserve(std::min<std::size_t>(max_names, 64));
}

NameTable::Entry ChunkTally::enter(const char* name, std::size_t len, std::uint64_t hash) {
  if (names.size() == max_names_ || max_bytes_ - used_ < len) return {name, 0};
  char* text = bytes_.get() + used_;
  if (len) std::memcpy(text, name, len);
  used_ += len;
  assert(hash == NameTable::process_hash(name, len));
  names.push_back(Name{text, static_cast<std::uint32_t>(len), hash});
  return {text, names.size()};
}

void ChunkTally::clear() {
  names.clear();
  used_ = 0;
  table_.clear();
  pieces_ = 0;
  found = later_found = 0;
}

namespace {

// Adds each of NAMES to the list at HEAD in order, as add_entry would, with
// its sum, or with its later sum where LATER (and not where that is 0): in
// batches, with the hashes the tally has had.
void add_names(const std::vector<ChunkTally::Name>& names, AreaNode*& head, bool later) {
  constexpr std::size_t kBatch = 64;
  CountedPiece batch[kBatch];
  std::uint64_t hashes[kBatch];
  std::size_t m = 0;
  for (const ChunkTally::Name& n : names) {
    if (later && !n.later) continue;
    batch[m] = CountedPiece{n.text, n.len, later ? n.later : n.sum};
    hashes[m++] = n.hash;
    if (m == kBatch) head = add_entries(head, batch, std::exchange(m, 0), hashes);
  }
  head = add_entries(head, batch, m, hashes);
}

}  // namespace

void merge_chunk(const ChunkTally& tally, AreaNode*& head, Count& found) {
  found = wrap_add(found, tally.found);
  const std::vector<ChunkTally::Name>& names = tally.names;
  if (!options.area_list_given) {
    add_names(names, head, false);
    return;
  }
  std::vector<const ChunkTally::Name*> joining;
  for (const ChunkTally::Name& n : names) {
    if (AreaEntry* entry = find_entry(head, n.text, n.len))
      entry->add_count(n.sum);
    else if (n.first_zero != ChunkTally::kNever)
      joining.push_back(&n);
  }
  std::sort(joining.begin(), joining.end(), [](const ChunkTally::Name* a, const ChunkTally::Name* b) {
    return a->first_zero < b->first_zero;
  });
  for (const ChunkTally::Name* n : joining) {
    head = add_entry(head, n->text, n->len, 0);
    find_entry(head, n->text, n->len)->add_count(n->sum_since_zero);
  }
}

void merge_later(const ChunkTally& tally, AreaNode*& head, Count& found) {
  assert(!options.area_list_given);
  if (!tally.later_found) return;
  found = wrap_add(found, tally.later_found);
  add_names(tally.names, head, true);
}

RecordBlock::RecordBlock(std::size_t max_pieces)
    : max_pieces_(max_pieces),
      pieces_(new CountedPiece[max_pieces]),
      hashes_(new std::uint64_t[max_pieces]),
      bytes_(new char[kBytes]) {
  assert(max_pieces > 0);
}

void enter_records(const RecordBlock& records, AreaNode*& head, Count& found) {
  found = wrap_add(found, static_cast<Count>(records.size()));
  head = add_entries(head, records.pieces(), records.size(), records.hashes());
}
