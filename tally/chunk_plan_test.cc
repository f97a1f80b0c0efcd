// The chunk planner: every boundary it plans is a place where the reading
// in order begins a piece, so that a reader starting there cuts the same
// pieces; checked against a byte-by-byte walk of the text-mode rules.
#include "tally/chunk_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tally/text_rules.h"
#include "tests/run_tool.h"

namespace {

// For each offset of D, whether a chunk may begin there: a piece begins
// there when D is read in order from its start, or the text has ended
// before it (the scan throws away what chunks behind the end count).
std::vector<bool> piece_starts(const std::string& d) {
  std::vector<bool> starts(d.size() + 1, false);
  std::size_t column = 0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    starts[i] = column == 0;
    const char c = d[i];
    if (c == '\r') continue;  // takes no room
    if (c == kCtrlZ) {
      if (ctrl_z_ends_file(column)) {
        std::fill(starts.begin() + static_cast<std::ptrdiff_t>(i) + 1, starts.end(), true);
        return starts;
      }
      column = 0;
    } else if (c == '\n' || ++column == kPieceMax) {
      column = 0;
    }
  }
  starts[d.size()] = true;
  return starts;
}

// Checks the plan for BYTES at several chunk sizes and thread counts;
// returns the number of boundaries planned inside the file in all.
std::size_t check_plans(const std::string& bytes, const std::string& title) {
  const std::vector<bool> starts = piece_starts(bytes);
  TempDir dir;
  dir.write("log", bytes);
  const platform::File fd = platform::open_for_reading((dir.path() + "/log").c_str()).file;
  EXPECT_NE(fd, platform::kNoFile);
  std::size_t inner = 0;
  for (std::size_t chunk : {1, 7, 64, 509, 510, 511, 1500})
    for (std::int64_t line_search : {1, 16, 600})
      for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(title + ": chunk " + std::to_string(chunk) + ", line search " +
                     std::to_string(line_search) + ", threads " + std::to_string(threads));
        const std::vector<std::int64_t> bounds =
            plan_chunks(fd, static_cast<std::int64_t>(bytes.size()), chunk, line_search, threads);
        if (bounds.size() < 2) {
          ADD_FAILURE() << "no plan";
          continue;
        }
        EXPECT_EQ(bounds.front(), 0);
        EXPECT_EQ(bounds.back(), static_cast<std::int64_t>(bytes.size()));
        for (std::size_t k = 1; k + 1 < bounds.size(); ++k) {
          EXPECT_LT(bounds[k - 1], bounds[k]);
          EXPECT_TRUE(starts[static_cast<std::size_t>(bounds[k])]) << "boundary at " << bounds[k];
          ++inner;
        }
      }
  platform::close_file(fd);
  return inner;
}

TEST(ChunkPlan, BoundariesAreWherePiecesBegin) {
  const std::string x(2000, 'x');
  const struct {
    const char* title;
    std::string bytes;
  } cases[] = {
      {"short_lines",
       [] {
         std::string log;
         for (int i = 0; i < 100; ++i) log += "08:17 1 new messages in A\n";
         return log;
       }()},
      {"no_newline", x + x},
      {"cr_in_a_long_line", x + "\r\r" + x + "\r" + x},
      {"ctrl_z_ends_a_piece_in_a_long_line", x + "\x1a" + x},
      {"ctrl_z_at_a_piece_start", std::string(1020, 'x') + "\x1a" + x},
      {"newline_then_long_line", "a\nb\n" + x + "\n" + x + x},
      {"crlf_long_lines", x + "\r\n" + x + "\r\n"},
      {"cr_behind_a_newline", x + "\n\r\r" + x + "\r" + x},
      {"cr_behind_a_ctrl_z", x + "\x1a\r" + x + "\r\x1a\r" + x},
  };
  std::size_t inner = 0;
  for (const auto& c : cases) inner += check_plans(c.bytes, c.title);
  EXPECT_GT(inner, 100u);  // the plans do cut inside the long lines
}

// Random long lines of the bytes that move the pieces.
// 30 random files of long lines, in three parts of the same files, each
// part its own test (so that under Wine, where every small read is a trip
// to its server, they run side by side).
class RandomLongLines : public testing::TestWithParam<int> {};

TEST_P(RandomLongLines, PlansAsTheReadingInOrder) {
  std::mt19937 rng(11);
  const char bytes[] = {'\n', '\r', kCtrlZ, '\0'};
  std::size_t inner = 0;
  for (int round = 0; round < 30; ++round) {
    std::string d(800 + rng() % 3000, 'x');
    const unsigned rare = 3 + rng() % 2000;
    for (char& c : d)
      if (rng() % rare == 0) c = bytes[rng() % sizeof bytes];
    if (round % 3 == GetParam()) inner += check_plans(d, "round " + std::to_string(round));
  }
  EXPECT_GT(inner, 1000u);
}

INSTANTIATE_TEST_SUITE_P(ChunkPlan, RandomLongLines, testing::Range(0, 3),
                         [](const testing::TestParamInfo<int>& info) {
                           return "part" + std::to_string(info.param);
                         });

}  // namespace
