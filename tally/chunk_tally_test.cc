#include "tally/chunk_tally.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tally/tally.h"
#include "tests/hostile_names.h"
#include "tests/list_entries.h"
#include "tests/run_state.h"

namespace {

struct Piece {
  std::string name;
  Count count;
};

struct MergeCase {
  const char* label;
  bool area_list;
  std::vector<std::size_t> cuts;  // chunk boundaries, as piece numbers
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.label; }

class MergeTest : public testing::TestWithParam<MergeCase> {
 protected:
  void SetUp() override { reset_run_state(); }
  void TearDown() override { reset_run_state(); }
};

// The pieces of a log, added one by one to one list, and the same pieces
// cut into chunks, each tallied (in one tally, cleared between chunks, as
// the scan reuses them) and merged in order into another list: both lists
// must be the same, and so must the number of pieces found.  Names keep
// coming and going, with counts of 0 now and then, so that under an area
// list names join at their first zero-count piece, in the order of those
// pieces, which is not the order in which they first appear.
TEST_P(MergeTest, MergedChunksMakeTheListOfOneReading) {
  const MergeCase& c = GetParam();
  std::mt19937 rng(5);
  std::vector<Piece> pieces;
  for (int i = 0; i < 3000; ++i) {
    const std::size_t pick = rng() % 60;
    // Names 40-59 appear rarely, so that many are new to a chunk.
    const std::size_t name = pick < 40 ? pick : 40 + rng() % 400;
    pieces.push_back({"AREA." + std::to_string(name),
                      static_cast<Count>(rng() % 4 ? static_cast<int>(rng() % 50) - 10 : 0)});
  }

  auto start = [&]() -> AreaNode* {
    if (!c.area_list) return nullptr;
    options.area_list_given = false;
    AreaNode* head = add_entry(nullptr, "AREA.3", 0);
    head = add_entry(head, "LISTED", 0);
    options.area_list_given = true;
    return head;
  };
  AreaNode* read = start();
  Count read_found = 0;
  for (const Piece& p : pieces) {
    read = add_entry(read, p.name.data(), p.name.size(), p.count);
    read_found = wrap_add(read_found, 1);
  }

  AreaNode* merged = start();
  Count merged_found = 0;
  ChunkTally tally(std::size_t{1} << 20, std::size_t{1} << 20);
  std::vector<std::size_t> cuts = c.cuts;
  cuts.push_back(pieces.size());
  std::size_t from = 0;
  for (const std::size_t to : cuts) {
    for (; from < to; ++from)
      tally.add(pieces[from].name.data(), pieces[from].name.size(), pieces[from].count);
    merge_chunk(tally, merged, merged_found);
    tally.clear();
  }

  EXPECT_EQ(entries_of(merged), entries_of(read));
  EXPECT_EQ(merged_found, read_found);
  release_list(read, false);
  release_list(merged, false);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, MergeTest,
    testing::Values(MergeCase{"one_chunk", false, {}}, MergeCase{"one_chunk_area_list", true, {}},
                    MergeCase{"chunks_of_1_to_500", false, {1, 2, 10, 500, 1000, 2999}},
                    MergeCase{"chunks_of_1_to_500_area_list", true, {1, 2, 10, 500, 1000, 2999}},
                    MergeCase{"empty_chunks", true, {0, 0, 7, 7, 3000}},
                    MergeCase{"chunks_of_100",
                              true,
                              {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1500, 2000, 2500}}),
    [](const testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.label); });

// A full tally refuses a new name, whichever bound it meets first, and
// goes on adding to the names it holds; cleared, it has room again.
TEST(ChunkTallyBound, FullTallyRefusesOnlyNewNames) {
  for (const auto& [max_names, max_bytes] : {std::pair<std::size_t, std::size_t>{2, 100}, {100, 7}}) {
    SCOPED_TRACE(testing::Message() << max_names << " names, " << max_bytes << " bytes");
    ChunkTally tally(max_names, max_bytes);
    EXPECT_TRUE(tally.add("AB", 2, 1));
    EXPECT_TRUE(tally.add("CDE", 3, 2));
    EXPECT_FALSE(tally.add("FGH", 3, 4));
    EXPECT_TRUE(tally.add("AB", 2, 8));
    EXPECT_EQ(tally.add("", 0, 0), max_names > 2) << "an empty name takes no bytes, but a place";
    ASSERT_GE(tally.names.size(), 2u);
    EXPECT_EQ(std::string(tally.names[0].text, tally.names[0].len), "AB");
    EXPECT_EQ(tally.names[0].sum, Count{9});
    EXPECT_EQ(tally.names[1].sum, Count{2});
    tally.clear();
    EXPECT_TRUE(tally.add("FGH", 3, 4));
    EXPECT_EQ(tally.names.size(), 1u);
  }
}

// A block of records is full at its bound of pieces or of name bytes,
// whichever comes first, and refuses the piece that does not fit without
// taking any of it; its records keep their names when the text they were
// found in changes (the window is reused), and cleared it has room again.
TEST(RecordBlockBound, FullAtEitherBoundAndOwnsItsNames) {
  const std::string long_name(RecordBlock::kBytes / 2 + 1, 'N');
  struct Row {
    const char* title;
    std::size_t max_pieces;
    std::size_t names_fitting;  // long names before the block is full
  };
  for (const Row& row : {Row{"pieces", 1, 1}, Row{"bytes", 10, 1}}) {
    SCOPED_TRACE(row.title);
    RecordBlock block(row.max_pieces);
    std::string text = long_name;
    for (std::size_t i = 0; i < row.names_fitting; ++i)
      EXPECT_TRUE(block.add(CountedPiece{text.data(), text.size(), static_cast<Count>(i + 1)}));
    EXPECT_FALSE(block.add(CountedPiece{text.data(), text.size(), 9}));
    EXPECT_EQ(block.size(), row.names_fitting);
    EXPECT_EQ(block.add(CountedPiece{"", 0, 5}), row.max_pieces > row.names_fitting)
        << "an empty name takes no bytes, but a place";
    text.assign(text.size(), 'x');
    EXPECT_EQ(std::string(block.pieces()[0].name, block.pieces()[0].len), long_name);
    EXPECT_EQ(block.pieces()[0].count, Count{1});
    block.clear();
    EXPECT_EQ(block.size(), 0u);
    EXPECT_TRUE(block.add(CountedPiece{"AB", 2, 4}));
    EXPECT_EQ(std::string(block.pieces()[0].name, 2), "AB");
  }
}

// Records entered into the list are counted pieces added one by one: the
// area-list refusal and the found count included.
TEST(RecordBlockBound, EnteredAsPiecesOneByOne) {
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "with an area list" : "without");
    reset_run_state();
    options.area_list_given = listed;
    AreaNode* head = listed ? add_entry(nullptr, "L", 0) : nullptr;
    RecordBlock records;
    for (const CountedPiece& p : {CountedPiece{"A", 1, 3}, CountedPiece{"L", 1, 2}, CountedPiece{"B", 1, 0},
                                  CountedPiece{"A", 1, 4}, CountedPiece{"B", 1, 7}})
      ASSERT_TRUE(records.add(p));
    Count found = 1;
    enter_records(records, ChunkTally(), head, found);
    EXPECT_EQ(found, Count{6});
    EXPECT_EQ(entries_of(head),
              listed ? (Entries{{"L", 2}, {"B", 7}}) : (Entries{{"A", 7}, {"L", 2}, {"B", 7}}));
    release_list(head, false);
    reset_run_state();
  }
}

// Records of the names a merged tally holds add their counts to those
// names' entries, among records that own their names, as the pieces would.
TEST(RecordBlockBound, RecordsOfTallyNamesCountIntoTheirEntries) {
  reset_run_state();
  ChunkTally tally;
  ASSERT_TRUE(tally.add("X", 1, 1));
  ASSERT_TRUE(tally.add("Y", 1, 2));
  AreaNode* head = add_entry(nullptr, "W", 5);
  Count found = 0;
  merge_chunk(tally, head, found);
  std::uint64_t hash = 0;
  EXPECT_EQ(tally.number_of("Y", 1, hash), 2u);
  EXPECT_EQ(tally.number_of("Z", 1, hash), 0u);
  EXPECT_EQ(hash, NameTable::process_hash("Z", 1));
  RecordBlock records(4);
  ASSERT_TRUE(records.add_known(2, 10));
  ASSERT_TRUE(records.add(CountedPiece{"Z", 1, 3}, hash));
  ASSERT_TRUE(records.add_known(1, 4));
  ASSERT_TRUE(records.add_known(2, 1));
  EXPECT_FALSE(records.add_known(1, 1)) << "the block holds 4 pieces";
  enter_records(records, tally, head, found);
  EXPECT_EQ(found, Count{6});
  EXPECT_EQ(entries_of(head), (Entries{{"W", 5}, {"X", 5}, {"Y", 13}, {"Z", 3}}));
  release_list(head, false);
  reset_run_state();
}

// A tally's sums and first zeros per name, in order of first appearance,
// under a hash that sends every name to one slot (the table then moves into
// its ordered map: the table's own bound tests cover the hashes); and a
// tally cleared after that counts the next chunk as a new one would.
TEST(ChunkTally, SumsFirstZerosAndClearAfterABeatenHash) {
  const std::vector<std::string> names = plain_names();
  ChunkTally tally(std::size_t{1} << 20, std::size_t{16} << 20, constant_hash);
  for (int chunk = 1; chunk <= 2; ++chunk) {
    EXPECT_FALSE(tally.table().is_ordered()) << "chunk " << chunk;
    EXPECT_EQ(tally.table().rekeys(), 0u) << "chunk " << chunk;
    // Each name three times: 1, then 0 (its first zero), then 2.
    for (const Count count : {Count{1}, Count{0}, Count{2}})
      for (const std::string& name : names) tally.add(name.data(), name.size(), count);
    ASSERT_EQ(tally.names.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const ChunkTally::Name& n = tally.names[i];
      ASSERT_EQ(std::string(n.text, n.len), names[i]);
      ASSERT_EQ(n.sum, Count{3}) << names[i];
      ASSERT_EQ(n.sum_since_zero, Count{2}) << names[i];
      ASSERT_EQ(n.first_zero, names.size() + i) << names[i];
    }
    EXPECT_EQ(tally.found, static_cast<Count>(3 * names.size()));
    EXPECT_TRUE(tally.table().is_ordered());
    tally.clear();
    EXPECT_TRUE(tally.names.empty());
    EXPECT_EQ(tally.found, Count{0});
  }
}

}  // namespace
