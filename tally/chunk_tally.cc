#include "tally/chunk_tally.h"

#include <algorithm>
#include <cstring>

#include "tally/tally.h"

NameTable::Entry ChunkTally::enter(const char* name, std::size_t len) {
  while (block_ < blocks_.size() && blocks_[block_].size - used_ < len) {
    ++block_;
    used_ = 0;
  }
  if (block_ == blocks_.size()) {
    const std::size_t size = std::max(len, kFirstBlock << std::min(block_, kDoublings));
    blocks_.push_back(Block{std::unique_ptr<char[]>(new char[size]), size});
  }
  char* text = blocks_[block_].bytes.get() + used_;
  if (len) std::memcpy(text, name, len);
  used_ += len;
  names.push_back(Name{text, static_cast<std::uint32_t>(len)});
  return {text, names.size()};
}

void ChunkTally::clear() {
  names.clear();
  block_ = 0;
  used_ = 0;
  table_.clear();
  pieces_ = 0;
  found = 0;
}

void merge_chunk(const ChunkTally& tally, AreaNode*& head, Count& found) {
  found = wrap_add(found, tally.found);
  if (!options.area_list_given) {
    for (const ChunkTally::Name& n : tally.names) head = add_entry(head, n.text, n.len, n.sum);
    return;
  }
  std::vector<const ChunkTally::Name*> joining;
  for (const ChunkTally::Name& n : tally.names) {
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
