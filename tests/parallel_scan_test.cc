// The parallel scan against the sequential reading and against the model of
// the rules, with chunks of a few bytes, so that chunk boundaries fall on,
// just before and just after every place where a line's reading depends on
// what stands before it: carriage returns, Ctrl-Z, zero bytes, long lines,
// the area-list rule for new names, wrapping sums.

#include "tally/parallel_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tally/log_scan.h"
#include "tally/tally.h"
#include "tally/text_file.h"
#include "tests/generated_log.h"
#include "tests/model.h"
#include "tests/run_tool.h"

namespace {

constexpr model::Edition kEdition{MTALLY_16BIT != 0};

struct Tallied {
  std::vector<std::pair<std::string, long long>> entries;
  long long found = 0;
  long long longest = 0;  // max_name_len
  bool failed = false;
  bool operator==(const Tallied&) const = default;
};

void PrintTo(const Tallied& t, std::ostream* os) {
  *os << "found " << t.found << ", longest " << t.longest << (t.failed ? ", failed" : "") << ":";
  for (const auto& [name, count] : t.entries) *os << " [" << name << "]=" << count;
}

// What the model makes of LOG, with the area list LISTED when given.
Tallied model_tally(std::string_view log, const std::vector<std::string>* listed) {
  model::Streams ignored;
  model::Options opt;
  opt.area_list_given = listed != nullptr;
  model::Tally tally{kEdition, opt, &ignored, {}, 0};
  if (listed)
    for (const std::string& name : *listed) tally.add(name, 0);
  Tallied want;
  for (const model::Line& line : model::counted_lines(log, kEdition)) {
    want.found = model::wrap(kEdition, want.found + 1);
    tally.add(line.name, line.count);
  }
  for (const model::Line& e : tally.entries) want.entries.emplace_back(e.name, e.count);
  want.longest = tally.longest;
  return want;
}

// What count_log makes of the file PATH with SETTINGS (min_size 0: every
// file is cut into chunks).
Tallied real_tally(const std::string& path, const std::vector<std::string>* listed,
                   ParallelSettings settings) {
  options = RunOptions{};
  options.area_list_given = listed != nullptr;
  max_name_len = 0;
  AreaNode* head = nullptr;
  if (listed)
    for (const std::string& name : *listed) head = add_entry(head, name.c_str(), 0);
  parallel_settings = settings;
  TextFile* log = TextFile::open(path.c_str(), settings.block);
  Tallied got;
  got.found = count_log(log, head);
  got.failed = log->failed();
  delete log;
  parallel_settings = ParallelSettings{};
  for (const AreaNode* node = head; node; node = node->next)
    got.entries.emplace_back(node->entry->get_name(), node->entry->get_count());
  got.longest = max_name_len;
  release_list(head, false);
  options = RunOptions{};
  return got;
}

ParallelSettings chunked(std::size_t chunk, unsigned threads, std::size_t block = TextFile::kDefaultBlock) {
  ParallelSettings s;
  s.threads = threads;
  s.chunk = chunk;
  s.min_size = 0;
  s.block = block;
  return s;
}

// Compares the scan of BYTES in chunks of every size in CHUNKS, on 1 to 3
// threads, with the model and with the sequential reading; with and without
// the area list LISTED.
void expect_chunked_as_model(const std::string& bytes, const std::vector<std::size_t>& chunks,
                             const std::vector<std::string>& listed) {
  TempDir dir;
  dir.write("log", bytes);
  const std::string path = dir.path() + "/log";
  for (const std::vector<std::string>* list :
       {static_cast<const std::vector<std::string>*>(nullptr), &listed}) {
    const Tallied want = model_tally(bytes, list);
    ParallelSettings sequential;
    sequential.min_size = static_cast<off_t>(bytes.size()) + 1;
    ASSERT_EQ(real_tally(path, list, sequential), want)
        << "sequential, " << (list ? "with" : "without") << " list";
    for (std::size_t chunk : chunks) {
      for (unsigned threads = 1; threads <= 3; ++threads) {
        // Small reads as well, so that read and chunk boundaries meet; and
        // a short search for a newline, so that most chunks begin inside a
        // line, where a piece begins.
        const std::size_t block = chunk % 3 == 0 ? 7 : TextFile::kDefaultBlock;
        ParallelSettings s = chunked(chunk, threads, block);
        s.line_search = static_cast<off_t>((chunk + threads) % 4 == 0   ? 0
                                           : (chunk + threads) % 4 == 1 ? 5
                                                                        : 65536);
        ASSERT_EQ(real_tally(path, list, s), want)
            << "chunk " << chunk << ", " << threads << " threads, block " << block << ", newline search "
            << s.line_search << ", " << (list ? "with" : "without") << " list";
      }
    }
  }
}

std::vector<std::size_t> small_chunks() {
  std::vector<std::size_t> chunks;
  for (std::size_t c = 1; c <= 40; ++c) chunks.push_back(c);
  for (std::size_t c : {64, 509, 510, 511, 4096}) chunks.push_back(c);
  return chunks;
}

struct ChunkCase {
  const char* title;
  std::string bytes;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.title; }

class ChunkSeams : public testing::TestWithParam<ChunkCase> {};

// LISTED names an area of most cases, so that the area-list rule has known
// and unknown names to tell apart.
TEST_P(ChunkSeams, EveryChunkSizeTalliesAsTheModel) {
  expect_chunked_as_model(GetParam().bytes, small_chunks(), {"B", "LISTED", "A"});
}

const ChunkCase kChunkCases[] = {
    {"plain_lines",
     "08:17 3 new messages in A\n08:17 4 new messages in B\nnoise\n08:17 5 new messages in A\n"},
    {"no_final_newline", "08:17 3 new messages in A\n08:17 4 new messages in B"},
    {"crlf_lines", "08:17 3 new messages in A\r\n\r\n08:17 4 new messages in B\r\n"},
    {"cr_inside_lines",
     "08:17 1\r2 new messages in AB\rCD\n08:17 4 new mes\rsages in SPLIT\n\r08:17 5 new messages in C\n"},
    {"lone_cr_line_ends",
     "08:17 3 new messages in A\r08:17 4 new messages in B\r\n08:17 1 new messages in A\n"},
    {"zero_bytes", std::string("08:17 3 \0 new messages in HIDDEN\n08:17 4 new messages in SEEN\n"
                               "08:17 3 new messages in\0NAME\n",
                               91)},
    {"ctrl_z_inside_line",
     "08:17 1 new messages in A\x1a"
     "08:17 2 new messages in B\n08:17 3 new messages in C\n"},
    {"ctrl_z_at_line_start",
     "08:17 1 new messages in A\n\x1a"
     "08:17 2 new messages in B\n08:17 3 new messages in C\n"},
    {"ctrl_z_behind_cr",
     "08:17 1 new messages in A\n\r\x1a"
     "08:17 2 new messages in B\n"},
    {"ctrl_z_splits_phrase",
     "08:17 1 new mess\x1a"
     "ages in A\n08:17 2 new messages in B\n"},
    {"ctrl_z_after_full_piece", x(510) + "\x1a"
                                         "08:17 2 new messages in B\n08:17 2 new messages in C\n"},
    // Chunks that begin inside a line find their piece start from what
    // came before: a newline and a Ctrl-Z close together, then a long line.
    {"ctrl_z_then_long_line", "a\n" + x(20) + "\x1a" + x(510) + "08:17 7 new messages in AFTER_Z\n" + x(20) +
                                  "\r\x1a" + x(1020) + "08:17 9 new messages in LATE\n"},
    {"long_lines", x(520) + " 9 new messages in LONG\n" + x(500) + "new messages in CUT\n" + x(510) +
                       "abcdef 77 new messages in P2\n08:17 1 new messages in A\n"},
    {"cr_moves_510", x(200) + "\r\r\r" + x(290) + "new messages in C\n08:17 1 new messages in A\n"},
    // Under an area list an unknown name joins at its first zero-count
    // line and keeps only the sum from there; the order of joining is the
    // order of those lines, not of the names' first lines.
    {"zero_count_joins",
     "08:17 5 new messages in LATE\n08:17 2 new messages in EARLY\n08:17 0 new messages in EARLY\n"
     "08:17 7 new messages in EARLY\n08:17 0 new messages in LATE\n08:17 3 new messages in LATE\n"
     "08:17 9 new messages in NEVER\n08:17 -9 new messages in NEVER\n08:17 1 new messages in A\n"},
    // 65536 is 0 in mtallyd, so there it lets the name in.
    {"zero_at_the_width",
     "08:17 4 new messages in W\n08:17 65536 new messages in W\n08:17 6 new messages in W\n"},
    {"sums_wrap",
     "08:17 2147483647 new messages in A\n08:17 1 new messages in A\n08:17 32767 new messages in B\n"
     "08:17 1 new messages in B\n08:17 4294967295 new messages in B\n"},
    {"high_bytes",
     "08:17 1 new messages in \xe9t\xe9\n08:17 2 new messages in A\x80"
     "B\n"},
    {"names_first_seen_late",
     "noise\nnoise\nnoise\n08:17 1 new messages in Z\nnoise\n08:17 1 new messages in Y\n"
     "08:17 1 new messages in Z\n08:17 1 new messages in X\n"},
};

INSTANTIATE_TEST_SUITE_P(Files, ChunkSeams, testing::ValuesIn(kChunkCases),
                         [](const testing::TestParamInfo<ChunkCase>& info) { return info.param.title; });

// Text biased to the chunk seams: counted lines with zero and wrapping
// counts, line ends of every kind, Ctrl-Z, zero bytes and long runs.
std::string generated_log(std::mt19937& rng) {
  using namespace std::string_view_literals;
  static constexpr std::string_view kTokens[] = {"new messages in "sv,
                                                 "new mes\rsages in "sv,
                                                 "08:17 "sv,
                                                 "0 "sv,
                                                 "65536 "sv,
                                                 "-3 "sv,
                                                 "2147483648 "sv,
                                                 "A"sv,
                                                 "B"sv,
                                                 "LISTED"sv,
                                                 "\n"sv,
                                                 "\r\n"sv,
                                                 "\r"sv,
                                                 "\x1a"sv,
                                                 "\0"sv,
                                                 " "sv,
                                                 "\xe9"sv};
  return generated_log(rng, LogRecipe{kTokens, 300, 20, -5, 30, 6, 5});
}

TEST(GeneratedLogs, ChunkedAsTheModel) {
  std::mt19937 rng(20261221);
  for (int file = 0; file < 60; ++file) {
    SCOPED_TRACE("file " + std::to_string(file));
    expect_chunked_as_model(generated_log(rng), {1, 3, 16, 100, 511, 2000}, {"N3", "LISTED", "N1"});
    if (HasFailure()) return;
  }
}

// Chunks of a few KiB over a file of many of them.
TEST(GeneratedLogs, BigFileInManyChunks) {
  std::mt19937 rng(5);
  std::string bytes;
  while (bytes.size() < 2 * 1024 * 1024) {
    bytes += "08:17 " + std::to_string(rng() % 1000) + " new messages in AREA" + std::to_string(rng() % 500) +
             (rng() % 2 ? "\r\n" : "\n");
    bytes += x(rng() % 90) + "\n";
  }
  expect_chunked_as_model(bytes, {1000, 4096, 65536}, {"AREA7", "AREA1"});
}

// The defaults of the programs (the thread count from the CPUs and the
// size, the chunk size from the size) on a file large enough for two
// threads, against the reading in order.
TEST(GeneratedLogs, DefaultSettingsAsTheReadingInOrder) {
  std::mt19937 rng(8);
  std::string bytes;
  while (bytes.size() < std::size_t{40} << 20) {
    bytes += "08:17 " + std::to_string(rng() % 1000) + " new messages in AREA" +
             std::to_string(rng() % 5000) + (rng() % 2 ? "\r\n" : "\n");
    bytes += x(rng() % 90) + "\n";
  }
  TempDir dir;
  dir.write("log", bytes);
  ParallelSettings in_order;
  in_order.min_size = static_cast<off_t>(bytes.size()) + 1;
  const std::vector<std::string> listed = {"AREA7", "AREA1"};
  EXPECT_EQ(real_tally(dir.path() + "/log", nullptr, ParallelSettings{}),
            real_tally(dir.path() + "/log", nullptr, in_order));
  EXPECT_EQ(real_tally(dir.path() + "/log", &listed, ParallelSettings{}),
            real_tally(dir.path() + "/log", &listed, in_order));
}

// ---- A file that changes while it is read -----------------------------------

struct Change {
  std::string path;
  off_t truncate_to = -1;
  std::string append;
};

void change_file(void* context) {
  const Change& c = *static_cast<Change*>(context);
  if (c.truncate_to >= 0) {
    ASSERT_EQ(truncate(c.path.c_str(), c.truncate_to), 0);
  }
  if (!c.append.empty()) {
    FILE* f = std::fopen(c.path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(c.append.data(), 1, c.append.size(), f), c.append.size());
    std::fclose(f);
  }
}

std::string numbered_lines(int n) {
  std::string bytes;
  for (int i = 0; i < n; ++i)
    bytes += "08:17 " + std::to_string(i % 5) + " new messages in L" + std::to_string(i) + "\n";
  return bytes;
}

// Lines appended while the chunks are read are read behind them, as a
// reading in order would; so is the rest of a last line that had no newline.
TEST(ChangingFile, GrownFileIsReadToItsNewEnd) {
  const std::string first = numbered_lines(40) + "08:17 3 new mess";
  const std::string more = "ages in JOINED\n" + numbered_lines(3);
  for (std::size_t chunk : {1, 50, 200}) {
    TempDir dir;
    dir.write("log", first);
    Change change{dir.path() + "/log", -1, more};
    ParallelSettings s = chunked(chunk, 2);
    s.after_planning = change_file;
    s.context = &change;
    EXPECT_EQ(real_tally(change.path, nullptr, s), model_tally(first + more, nullptr)) << "chunk " << chunk;
  }
}

// A file cut short under the scan ends it as a failed read at that point:
// what was counted before is kept, nothing from behind the cut is counted.
TEST(ChangingFile, TruncatedFileEndsAsAFailedRead) {
  const std::string bytes = numbered_lines(60);
  const std::size_t cut_line = 25;
  std::size_t cut = 0;
  for (std::size_t i = 0; i < cut_line; ++i) cut = bytes.find('\n', cut) + 1;
  for (std::size_t chunk : {1, 64, 300}) {
    for (off_t into_line : {0, 5}) {
      TempDir dir;
      dir.write("log", bytes);
      Change change{dir.path() + "/log", static_cast<off_t>(cut) + into_line, ""};
      ParallelSettings s = chunked(chunk, 3, 16);
      s.after_planning = change_file;
      s.context = &change;
      Tallied want = model_tally(bytes.substr(0, cut), nullptr);
      want.failed = true;
      EXPECT_EQ(real_tally(change.path, nullptr, s), want) << "chunk " << chunk << ", cut " << into_line;
    }
  }
}

// Behind the chunks, the last line, which had no newline, is read in order.
// A file cut before that read ends there as a failed read: the chunks'
// counts stay, the last line is not counted.  Its twin appends to the file
// there instead: the last line and what follows it are counted.
TEST(ChangingFile, CutOrGrownBeforeTheLastLine) {
  const std::string lines = numbered_lines(60);
  const std::string bytes = lines + "08:17 1000 new messages in LASTLINE";
  const off_t end = static_cast<off_t>(lines.size());
  struct Row {
    const char* title;
    off_t truncate_to;
    std::string append;
  };
  const Row rows[] = {
      {"cut_far_before", 1000, ""},
      {"cut_to_zero", 0, ""},
      {"cut_where_the_last_line_begins", end, ""},
      {"cut_inside_the_last_line", end + 10, ""},
      {"cut_one_byte_short", static_cast<off_t>(bytes.size()) - 1, ""},
      {"grown", -1, "\n08:17 4 new messages in L3\n"},
  };
  for (const Row& row : rows) {
    for (std::size_t chunk : {1, 64, 300}) {
      TempDir dir;
      dir.write("log", bytes);
      Change change{dir.path() + "/log", row.truncate_to, row.append};
      ParallelSettings s = chunked(chunk, 3, chunk == 1 ? 16 : TextFile::kDefaultBlock);
      s.after_chunks = change_file;
      s.context = &change;
      Tallied want = model_tally(row.truncate_to < 0 ? bytes + row.append : lines, nullptr);
      want.failed = row.truncate_to >= 0;
      EXPECT_EQ(real_tally(change.path, nullptr, s), want) << row.title << ", chunk " << chunk;
    }
  }
}

}  // namespace
