// What one chunk of the parallel scan counted, and the rule by which it
// joins the list: merged in file order, the chunks' tallies make the list
// that one reading from start to end makes.
#ifndef MTALLY_TALLY_CHUNK_TALLY_H_
#define MTALLY_TALLY_CHUNK_TALLY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tally/edition.h"
#include "tally/name_table.h"

struct AreaNode;

// Per name, in order of first appearance, the sum of all its pieces and,
// for the area-list rule, the sum from its first zero-count piece on.
class ChunkTally {
 public:
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};
  struct Name {
    const char* text;  // the tally's own copy, kept until clear()
    std::uint32_t len;
    std::uint64_t first_zero = kNever;  // number of that piece in the chunk
    Count sum = 0;
    Count sum_since_zero = 0;
  };

  // HASH is for tests (NameTable).
  explicit ChunkTally(NameTable::HashFn hash = nullptr) : table_(hash) {}

  void add(const char* name, std::size_t len, Count count) {
    Name& n = names[table_.find_or_insert(name, len, [&] { return enter(name, len); }) - 1];
    n.sum = wrap_add(n.sum, count);
    if (n.first_zero != kNever)
      n.sum_since_zero = wrap_add(n.sum_since_zero, count);
    else if (count == 0)
      n.first_zero = pieces_;
    ++pieces_;
    found = wrap_add(found, 1);
  }
  // Empties the tally for the next chunk; its storage stays.
  void clear();
  const NameTable& table() const { return table_; }

  std::vector<Name> names;
  Count found = 0;

 private:
  // Copies a new name into the blocks and appends it to names.
  NameTable::Entry enter(const char* name, std::size_t len);

  // The names' bytes, in blocks that do not move while the table points
  // into them; filled in order, reused after clear().  They double from
  // 4 KiB up to 64 KiB: most chunks of a log hold a few hundred names.
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
  };
  static constexpr std::size_t kFirstBlock = 4 * 1024;
  static constexpr std::size_t kDoublings = 4;
  std::vector<Block> blocks_;
  std::size_t block_ = 0;  // the block being filled
  std::size_t used_ = 0;   // and its bytes in use
  NameTable table_;        // name -> 1 + index into names
  std::uint64_t pieces_ = 0;
};

// Adds TALLY to the list at HEAD, and its pieces to FOUND, as its pieces,
// read one by one, would have.  Known names take the chunk's sum.  A new
// name is appended, in order of first appearance, with its sum; while an
// area list is in force it joins only at its first zero-count piece, with
// the sum from there on, and the new names join in the order of those
// pieces.
void merge_chunk(const ChunkTally& tally, AreaNode*& head, Count& found);

#endif  // MTALLY_TALLY_CHUNK_TALLY_H_
