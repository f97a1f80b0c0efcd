#include "tally/tally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tally/area_list.h"
#include "tally/count_and_name.h"
#include "tests/list_entries.h"
#include "tests/per_edition.h"
#include "tests/run_state.h"
#include "tests/run_tool.h"
#include "tests/test_capture.h"

namespace {

class TallyTest : public testing::Test {
 protected:
  void SetUp() override { reset_run_state(); }
  void TearDown() override {
    release_list(head, false);
    reset_run_state();
  }
  AreaNode* head = nullptr;
};

TEST_F(TallyTest, FirstNameOfAnEmptyListIsAlwaysTaken) {
  options.debug = true;
  options.area_list_given = true;
  Capture traces(errors);
  head = add_entry(nullptr, "FIDO.SYSOP", 7);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->next, nullptr);
  EXPECT_EQ(entries_of(head), (Entries{{"FIDO.SYSOP", 7}}));
  EXPECT_EQ(traces.text(), "add_entry(FIDO.SYSOP,7)\nNew list\n");
}

TEST_F(TallyTest, SumsPerNameInOrderOfFirstArrivalWithTraces) {
  options.debug = true;
  Capture traces(errors);
  head = add_entry(head, "B", 3);
  AreaNode* first = head;
  head = add_entry(head, "A", 1);
  head = add_entry(head, "B", -5);
  head = add_entry(head, "a", 2);  // letter case makes another area
  head = add_entry(head, "B", 0);
  head = add_entry(head, "", 4);  // the empty name is a name like any other
  EXPECT_EQ(head, first);
  EXPECT_EQ(entries_of(head), (Entries{{"B", -2}, {"A", 1}, {"a", 2}, {"", 4}}));
  EXPECT_EQ(traces.text(),
            "add_entry(B,3)\nNew list\n"
            "add_entry(A,1)\nNew entry 1\n"
            "add_entry(B,-5)\nOld entry 3+-5\n"
            "add_entry(a,2)\nNew entry 2\n"
            "add_entry(B,0)\nOld entry -2+0\n"
            "add_entry(,4)\nNew entry 4\n");
}

TEST_F(TallyTest, AreaListRefusesNewNamesUnlessTheirCountIsZero) {
  head = add_entry(head, "LISTED", 0);
  options.area_list_given = true;
  options.debug = true;
  Capture traces(errors);
  head = add_entry(head, "UNLISTED.LONGER", 5);
  head = add_entry(head, "UNLISTED.NEGATIVE", -1);
  EXPECT_EQ(max_name_len, 6);
  head = add_entry(head, "LISTED", 9);
  head = add_entry(head, "ZERO", 0);
  EXPECT_EQ(entries_of(head), (Entries{{"LISTED", 9}, {"ZERO", 0}}));
  EXPECT_EQ(traces.text(),
            "add_entry(UNLISTED.LONGER,5)\nNot added\n"
            "add_entry(UNLISTED.NEGATIVE,-1)\nNot added\n"
            "add_entry(LISTED,9)\nOld entry 0+9\n"
            "add_entry(ZERO,0)\nNew entry 0\n");
}

// A refusal leaves nothing in the index: the name is refused again, then
// taken when it comes with a zero count, and then takes counts as an old
// one.  For a name found in the cache, one held whole in its slot and one
// held through a pointer, in an index small enough for the cache and in one
// too big for it.
TEST_F(TallyTest, AreaListRefusalLeavesNoTraceInTheIndex) {
  const std::string names[] = {"SHORT", "HELD.IN.ITS.SLOT.22", "A.NAME.LONGER.THAN.ITS.SLOT"};
  for (const std::size_t listed : {std::size_t{1}, 8 * NameTable::kCacheSets + 1}) {
    SCOPED_TRACE(std::to_string(listed) + " listed");
    Entries want;
    for (std::size_t i = 0; i < listed; ++i) {
      const std::string name = "L." + std::to_string(i);
      head = add_entry(head, name.data(), name.size(), 0);
      want.emplace_back(name, 0);
    }
    options.area_list_given = true;
    for (const std::string& name : names) {
      head = add_entry(head, name.data(), name.size(), 5);
      head = add_entry(head, name.data(), name.size(), -1);
      ASSERT_EQ(find_entry(head, name.data(), name.size()), nullptr) << name;
    }
    for (const std::string& name : names) head = add_entry(head, name.data(), name.size(), 0);
    for (const std::string& name : names) head = add_entry(head, name.data(), name.size(), 7);
    for (const std::string& name : names) want.emplace_back(name, 7);
    ASSERT_EQ(entries_of(head), want);
    release_list(head, false);
    head = nullptr;
    options.area_list_given = false;
  }
}

TEST_F(TallyTest, MaxNameLenFollowsOnlyEntriesMade) {
  head = add_entry(head, "ab", 1);
  head = add_entry(head, "abcde", 1);
  head = add_entry(head, "abc", 1);
  EXPECT_EQ(max_name_len, 5);
  head = add_entry(head, "abcde", 1);
  head = add_entry(head, "", 1);
  EXPECT_EQ(max_name_len, 5);
}

TEST_F(TallyTest, CountsWrapAtTheirWidth) {
  constexpr Count kMax = std::numeric_limits<Count>::max();
  constexpr Count kMin = std::numeric_limits<Count>::min();
  head = add_entry(head, "X", kMax);
  head = add_entry(head, "X", 1);
  EXPECT_EQ(head->entry->get_count(), kMin);
  head = add_entry(head, "X", -1);
  EXPECT_EQ(head->entry->get_count(), kMax);
}

TEST_F(TallyTest, DeltreeReleasesEveryNodeInListOrder) {
  for (const char* name : {"one", "two", "three"}) head = add_entry(head, name, 1);
  options.debug = true;
  Capture traces(errors);
  EXPECT_EQ(deltree(head), 3);
  head = nullptr;
  EXPECT_EQ(deltree(nullptr), 0);
  EXPECT_EQ(traces.text(), "Deleting one\nDeleting two\nDeleting three\n");
}

// ---- The list's index, through add_entry --------------------------------

// Many names, many of them alike (prefixes of each other, equal but for the
// last byte, the empty name, long ones), each added once and then in a
// random order many times: the list must hold each name once, in the order
// of first appearance, with the sum of its counts, through every growth of
// the index.
TEST_F(TallyTest, IndexFindsEveryNameAndKeepsTheOrder) {
  std::mt19937 rng(11);
  std::vector<std::string> names = {"", "A", "AA", "AAAAAAAA", "AAAAAAAAA", "AAAAAAAB", "BAAAAAAA"};
  for (int i = 0; i < 5000; ++i) names.push_back("AREA." + std::to_string(i));
  for (int i = 0; i < 50; ++i)
    names.push_back(std::string(static_cast<std::size_t>(i * 7), 'q') + char('a' + i % 26));
  // Names of every length up to 40 that differ from each other in one byte
  // only, at every place: the lookup must look at each byte.
  for (std::size_t len = 1; len <= 40; ++len) {
    names.push_back(std::string(len, 'm'));
    for (std::size_t at = 0; at < len; ++at) {
      std::string name(len, 'm');
      name[at] = 'n';
      names.push_back(name);
    }
  }
  std::vector<std::string> order;
  std::map<std::string, std::uint32_t> sums;
  for (std::size_t step = 0; step < names.size() + 40000; ++step) {
    const std::string& name = step < names.size() ? names[step] : names[rng() % names.size()];
    const Count count = static_cast<Count>(rng() % 100);
    if (!sums.count(name)) order.push_back(name);
    sums[name] += static_cast<std::uint32_t>(count);
    head = add_entry(head, name.c_str(), count);
  }
  Entries want;
  for (const std::string& name : order) want.emplace_back(name, static_cast<Count>(sums[name]));
  EXPECT_EQ(entries_of(head), want);
  for (const std::string& name : order) {
    const AreaEntry* entry = find_entry(head, name.data(), name.size());
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->get_name(), name);
  }
  EXPECT_EQ(find_entry(head, "AREA.5000", 9), nullptr);
}

// ---- A batch of pieces: add_entries ------------------------------------

// Runs of pieces that add_entries must enter exactly as add_entry one by
// one would: with an area list or without, with -D traces or without, from
// an empty list or one that holds a name.
struct BatchCase {
  const char* label;
  bool area_list;
  bool debug;
  std::vector<std::pair<std::string, Count>> pieces;
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.label; }

std::vector<std::pair<std::string, Count>> new_names_with_repeats() {
  std::vector<std::pair<std::string, Count>> pieces;
  for (int i = 0; i < 300; ++i) {
    // Names of both kinds of slot, new ones among old ones, some again
    // within a few pieces (one batch), some again hundreds later.
    pieces.emplace_back((i % 3 ? "AREA." : "A.MUCH.LONGER.AREA.NAME.") + std::to_string(i), i % 7);
    pieces.emplace_back((i % 3 ? "AREA." : "A.MUCH.LONGER.AREA.NAME.") + std::to_string(i / 2), 1);
    if (i % 5 == 0) pieces.emplace_back("AREA." + std::to_string(i), 2);
  }
  return pieces;
}

std::vector<std::pair<std::string, Count>> listed_and_refused() {
  // Under an area list: a name refused with a count and then taken at its
  // zero count later in the same batch, refused again after it, and names
  // that only ever come with counts.
  std::vector<std::pair<std::string, Count>> pieces = {{"LISTED", 3}, {"NEW", 4}, {"NEW", 5},
                                                       {"NEW", 0},    {"NEW", 6}, {"OTHER", 1},
                                                       {"", 0},       {"", 2},    {"LISTED", -1}};
  for (int i = 0; i < 200; ++i) pieces.emplace_back("N." + std::to_string(i % 90), i % 4 ? 1 : Count{0});
  return pieces;
}

std::vector<std::pair<std::string, Count>> counts_that_wrap() {
  constexpr Count kMax = std::numeric_limits<Count>::max();
  std::vector<std::pair<std::string, Count>> pieces;
  for (int i = 0; i < 70; ++i) pieces.emplace_back(i % 2 ? "X" : "Y", kMax);
  return pieces;
}

class Batch : public TallyTest, public testing::WithParamInterface<BatchCase> {};

// The same pieces into two lists, one by add_entries in batches of several
// sizes (one piece, a few, one past its look-ahead of 64, all at once) and
// one by add_entry: the same entries in the same order, the same traces, the
// same longest name.
TEST_P(Batch, EntersAsAddEntryOneByOne) {
  const BatchCase& c = GetParam();
  auto run = [&c](std::size_t batch) {
    reset_run_state();
    options.debug = c.debug;
    AreaNode* list = nullptr;
    if (c.area_list) list = add_entry(list, "LISTED", 0);
    options.area_list_given = c.area_list;
    Capture traces(errors);
    if (batch == 0) {
      for (const auto& [name, count] : c.pieces) list = add_entry(list, name.data(), name.size(), count);
    } else {
      std::vector<CountedPiece> pieces;
      for (const auto& [name, count] : c.pieces) pieces.push_back({name.data(), name.size(), count});
      for (std::size_t at = 0; at < pieces.size(); at += batch)
        list = add_entries(list, pieces.data() + at, std::min(batch, pieces.size() - at));
      list = add_entries(list, pieces.data(), 0);
    }
    const auto result = std::make_tuple(entries_of(list), traces.text(), max_name_len);
    release_list(list, false);
    return result;
  };
  const auto one_by_one = run(0);
  ASSERT_FALSE(std::get<0>(one_by_one).empty());
  EXPECT_EQ(std::get<1>(one_by_one).empty(), !c.debug);
  for (const std::size_t batch : {std::size_t{1}, std::size_t{3}, std::size_t{65}, c.pieces.size()}) {
    SCOPED_TRACE("batches of " + std::to_string(batch));
    EXPECT_EQ(run(batch), one_by_one);
  }
}

INSTANTIATE_TEST_SUITE_P(Pieces, Batch,
                         testing::Values(BatchCase{"new_names", false, false, new_names_with_repeats()},
                                         BatchCase{"new_names_traced", false, true, new_names_with_repeats()},
                                         BatchCase{"area_list", true, false, listed_and_refused()},
                                         BatchCase{"area_list_traced", true, true, listed_and_refused()},
                                         BatchCase{"wrapping_counts", false, false, counts_that_wrap()}),
                         [](const testing::TestParamInfo<BatchCase>& info) {
                           return std::string(info.param.label);
                         });

TEST(AreaEntryTest, NameEqualsComparesWholeNames) {
  AreaEntry entry("Area", 1);
  EXPECT_TRUE(entry.name_equals("Area"));
  EXPECT_FALSE(entry.name_equals("AREA"));
  EXPECT_FALSE(entry.name_equals("Are"));
  EXPECT_FALSE(entry.name_equals("Areas"));
  entry.reset();
  EXPECT_EQ(entry.get_name(), nullptr);
  EXPECT_EQ(entry.get_count(), 0);
}

// read_area_list over real files.
struct ListCase {
  const char* title;
  std::string bytes;
  Entries names;  // empty: no list (null); per_edition() where the editions differ
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.title; }

class AreaListTest : public TallyTest, public testing::WithParamInterface<ListCase> {};

TEST_P(AreaListTest, ReadsFirstWordOfEachPiece) {
  const ListCase& c = GetParam();
  TempDir dir;
  dir.write("areas", c.bytes);
  head = read_area_list((dir.path() + "/areas").c_str());
  EXPECT_EQ(entries_of(head), c.names);
}

std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

const ListCase kListCases[] = {
    {"empty", "", {}},
    {"only_blanks", "  \t\n\n \r\n", {}},
    {"words_in_order_blank_lines_skipped",
     "  AREA.ONE   more words\n\n\tAREA.TWO\nB\n",
     {{"AREA.ONE", 0}, {"AREA.TWO", 0}, {"B", 0}}},
    {"no_comments", "#hash\n;semi\n", {{"#hash", 0}, {";semi", 0}}},
    {"duplicates_merge_case_differs", "Area\nAREA\nArea\n", {{"Area", 0}, {"AREA", 0}}},
    {"crlf_and_inner_cr", "ONE\r\nT\rWO\r\n", {{"ONE", 0}, {"TWO", 0}}},
    {"ctrl_z_at_line_start_ends", "ONE\n\x1aTWO\nTHREE\n", {{"ONE", 0}}},
    // mtallyp: a Ctrl-Z inside a line ends only that piece.
    {"ctrl_z_inside_line",
     "ON\x1a"
     "E\nTWO\n",
     per_edition<Entries>({{"ON", 0}, {"E", 0}, {"TWO", 0}}, {{"ON", 0}})},
    {"zero_byte_before_word", std::string("\0ONE\nTWO\n", 9), {{"TWO", 0}}},
    {"long_line_is_two_pieces", repeat('x', 600) + "\n", {{repeat('x', 510), 0}, {repeat('x', 90), 0}}},
    {"second_piece_word", std::string("A") + repeat(' ', 509) + "B\n", {{"A", 0}, {"B", 0}}},
    {"exactly_510_then_newline", repeat('y', 510) + "\nZ\n", {{repeat('y', 510), 0}, {"Z", 0}}},
    {"high_bytes", "\xe9t\xe9\nab\xffzz\n",
     per_edition<Entries>({{"\xe9t\xe9", 0}, {"ab\xffzz", 0}}, {{"t", 0}, {"ab", 0}})},
    {"no_final_newline", "LAST", {{"LAST", 0}}},
};

INSTANTIATE_TEST_SUITE_P(Files, AreaListTest, testing::ValuesIn(kListCases),
                         [](const testing::TestParamInfo<ListCase>& info) { return info.param.title; });

TEST_F(TallyTest, AreaListNamesWidenThePadEvenWithoutCounts) {
  TempDir dir;
  dir.write("areas", "A\nLONGEST.NAME\nB\n");
  head = read_area_list((dir.path() + "/areas").c_str());
  EXPECT_EQ(max_name_len, 12);
}

TEST_F(TallyTest, AreaListThatCannotBeOpenedSaysSo) {
  TempDir dir;
  Capture messages(errors);
  std::string missing = dir.path() + "/missing";
  EXPECT_EQ(read_area_list(missing.c_str()), nullptr);
  EXPECT_EQ(read_area_list(dir.path().c_str()), nullptr);  // a directory
  EXPECT_EQ(messages.text(), "Unable to open " + missing + "\nUnable to open " + dir.path() + "\n");
}

}  // namespace
