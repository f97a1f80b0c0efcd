// The chunk planner: every boundary it plans lies right behind a newline,
// where the reading in order always begins a piece; a place with no newline
// near it gets none, and the last boundary leaves the last line, which may
// still be written, to the reading in order.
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

struct Plan {
  std::vector<std::int64_t> bounds;
  std::string title;
};

// The plans for BYTES at several chunk sizes and line searches, each held
// to the rules above.
void check_plans(const std::string& bytes, const std::string& title) {
  TempDir dir;
  dir.write("log", bytes);
  const platform::File fd = platform::open_for_reading((dir.path() + "/log").c_str()).file;
  ASSERT_NE(fd, platform::kNoFile);
  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  for (std::size_t chunk : {1, 7, 64, 509, 1500})
    for (std::int64_t line_search : {1, 16, 600}) {
      // With one of the searches the chunks grow from a first of 3 bytes,
      // with another from four of them.
      const std::size_t first = line_search != 600 ? std::min<std::size_t>(chunk, 3) : chunk;
      const std::size_t firsts = line_search == 1 ? 4 : 1;
      SCOPED_TRACE(title + ": chunk " + std::to_string(chunk) + ", line search " +
                   std::to_string(line_search) + ", first chunks " + std::to_string(firsts) + " of " +
                   std::to_string(first));
      const std::vector<std::int64_t> bounds =
          plan_chunks(FileSource(fd, 0, size), chunk, line_search, first, firsts);
      // Where the last newline within the search before the end stands.
      std::int64_t last = -1;
      for (std::int64_t i = size; i > 0 && i > size - line_search; --i)
        if (bytes[static_cast<std::size_t>(i - 1)] == '\n') {
          last = i;
          break;
        }
      if (last < 0) {
        EXPECT_LT(bounds.size(), 2u) << "a plan behind no newline";
        continue;
      }
      ASSERT_GE(bounds.size(), 2u);
      EXPECT_EQ(bounds.front(), 0);
      EXPECT_EQ(bounds.back(), last);
      for (std::size_t k = 1; k < bounds.size(); ++k) {
        EXPECT_LT(bounds[k - 1], bounds[k]);
        EXPECT_EQ(bytes[static_cast<std::size_t>(bounds[k] - 1)], '\n') << "boundary at " << bounds[k];
      }
      // Each planned place (the first chunks' ends, then each twice the one
      // before until they are a chunk apart) with a newline within the
      // search behind it has a boundary no further than that newline, so
      // chunks stay near their size wherever lines are short.
      std::size_t next = 1;
      const std::int64_t small = static_cast<std::int64_t>(first);
      for (std::int64_t at = small; at < last;
           at += at < small * static_cast<std::int64_t>(firsts) ? small : std::min(at, std::int64_t(chunk))) {
        const std::size_t lf = bytes.find('\n', static_cast<std::size_t>(at - 1));
        if (lf == std::string::npos || static_cast<std::int64_t>(lf) >= at - 1 + line_search) continue;
        while (next < bounds.size() && bounds[next] < at) ++next;
        ASSERT_LT(next, bounds.size());
        EXPECT_LE(bounds[next], static_cast<std::int64_t>(lf) + 1) << "no boundary near " << at;
      }
    }
  platform::close_file(fd);
}

TEST(ChunkPlan, BoundariesStandBehindNewlines) {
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
      {"last_line_unfinished", "a\nb\n" + x},
      {"long_lines_among_short", "a\nb\n" + x + "\n" + x + x + "\nc\nd\n"},
      {"crlf_long_lines", x + "\r\n" + x + "\r\n"},
      {"ctrl_z_and_cr_before_newlines", x + "\x1a\n\r" + x + "\r\n"},
  };
  for (const auto& c : cases) check_plans(c.bytes, c.title);
}

TEST(ChunkPlan, RandomLinesOfEveryLength) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    std::string d(800 + rng() % 3000, 'x');
    const unsigned rare = 3 + rng() % 700;
    for (char& c : d)
      if (rng() % rare == 0) c = '\n';
    check_plans(d, "round " + std::to_string(round));
  }
}

TEST(ChunkPlan, FailedReadPlansNothing) {
  const platform::File fd = platform::open_for_reading("/proc/self/mem").file;
  if (fd == platform::kNoFile) GTEST_SKIP() << "no /proc/self/mem here";
  EXPECT_LT(plan_chunks(FileSource(fd, 0, std::int64_t{1} << 20), 4096, 4096).size(), 2u);
  platform::close_file(fd);
}

}  // namespace
