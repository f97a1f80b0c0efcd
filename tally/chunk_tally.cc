#include "tally/chunk_tally.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "tally/tally.h"

ChunkTally::ChunkTally(std::size_t max_names, std::size_t max_bytes, NameTable::HashFn hash)
    : max_names_(max_names), max_bytes_(max_bytes), bytes_(new char[max_bytes]), table_(hash) {
  assert(max_names > 0 && max_bytes > 0);
  names.reserve(std::min<std::size_t>(max_names, 64));
}

NameTable::Entry ChunkTally::enter(const char* name, std::size_t len) {
  if (names.size() == max_names_ || max_bytes_ - used_ < len) return {name, 0};
  char* text = bytes_.get() + used_;
  if (len) std::memcpy(text, name, len);
  used_ += len;
  names.push_back(Name{text, static_cast<std::uint32_t>(len)});
  return {text, names.size()};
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
  std::size_t joining = 0, bytes = 0;
  for (const ChunkTally::Name& n : tally.names)
    if (!options.area_list_given || n.first_zero != ChunkTally::kNever) {
      ++joining;
      bytes += n.len;
    }
  if (options.area_list_given) tally.joining_.reserve(joining);
  reserve_entries(head, joining, bytes);
}

void merge_chunk(const ChunkTally& tally, AreaNode*& head, Count& found) {
  found = wrap_add(found, tally.found);
  const std::vector<ChunkTally::Name>& names = tally.names;
  if (!options.area_list_given) {
    for (const ChunkTally::Name& n : names) head = add_entry(head, n.text, n.len, n.sum);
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
  std::sort(joining.begin(), joining.end(), [](const ChunkTally::Name* a, const ChunkTally::Name* b) {
    return a->first_zero < b->first_zero;
  });
  for (const ChunkTally::Name* n : joining) {
    head = add_entry(head, n->text, n->len, 0);
    find_entry(head, n->text, n->len)->add_count(n->sum_since_zero);
  }
}

RecordBlock::RecordBlock(std::size_t max_pieces)
    : max_pieces_(max_pieces), pieces_(new CountedPiece[max_pieces]), bytes_(new char[kBytes]) {
  assert(max_pieces > 0);
}

void enter_records(const CountedPiece* records, std::size_t n, AreaNode*& head, Count& found) {
  found = wrap_add(found, static_cast<Count>(n));
  if (!head && n) {
    head = add_entry(head, records[0].name, records[0].len, records[0].count);
    ++records;
    --n;
  }
  head = add_entries(head, records, n);
}

void reserve_records(const CountedPiece* records, std::size_t n, AreaNode* head) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) bytes += records[i].len;
  reserve_entries(head, n, bytes);
}
