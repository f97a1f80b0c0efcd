// The parallel scan against the sequential reading and against the model of
// the rules, with chunks of a few bytes, so that chunk boundaries fall on,
// just before and just after every place where a line's reading depends on
// what stands before it: carriage returns, Ctrl-Z, zero bytes, long lines,
// the area-list rule for new names, wrapping sums; and with chunk tallies of
// a few names and record blocks of a few pieces, so that a chunk turns to
// records, and hands them over, at every kind of place.

#include "tally/chunk_threads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tally/file_source.h"
#include "tally/log_scan.h"
#include "tally/tally.h"
#include "tests/generated_log.h"
#include "tests/model.h"
#include "tests/real_tally.h"
#include "tests/run_state.h"
#include "tests/run_tool.h"
#include "tests/seam_cases.h"

namespace {

constexpr model::Edition kEdition{MTALLY_16BIT != 0};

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

ScanSettings chunked(std::size_t chunk, unsigned threads, std::size_t block = WindowReader::kDefaultBlock) {
  ScanSettings s;
  s.threads = threads;
  s.chunk = chunk;
  s.min_size = 0;
  s.block = block;
  return s;
}

// Compares the scan of BYTES in chunks of every size in CHUNKS, on 1 to 3
// threads (and 6), with the model and with the sequential reading; with and without
// the area list LISTED.
void expect_chunked_as_model(const std::string& bytes, const std::vector<std::size_t>& chunks,
                             const std::vector<std::string>& listed) {
  TempDir dir;
  dir.write("log", bytes);
  const std::string path = dir.path() + "/log";
  for (const std::vector<std::string>* list :
       {static_cast<const std::vector<std::string>*>(nullptr), &listed}) {
    const Tallied want = model_tally(bytes, list);
    ScanSettings sequential;
    sequential.min_size = static_cast<off_t>(bytes.size()) + 1;
    ASSERT_EQ(real_tally(path, list, sequential), want)
        << "sequential, " << (list ? "with" : "without") << " list";
    for (std::size_t chunk : chunks) {
      // Six threads for every fourth size: more than read once records come.
      for (unsigned threads = 1; threads <= (chunk % 4 ? 3 : 6); threads += threads < 3 ? 1 : 3) {
        // Small reads as well, so that read and chunk boundaries meet; a
        // short search for a newline, so that chunks grow over long lines;
        // and tallies of one to three names and record blocks of one or
        // two pieces, so that a chunk turns to records wherever it meets a
        // new name, and hands them over at every piece; and the chunks
        // behind it cut at every few bytes, whose records stop looking
        // for their names in the tally after one to three of them.
        const std::size_t block = chunk % 3 == 0 ? 7 : WindowReader::kDefaultBlock;
        ScanSettings s = chunked(chunk, threads, block);
        s.line_search = (chunk + threads) % 4 == 0 ? 1 : (chunk + threads) % 4 == 1 ? 5 : 65536;
        if ((chunk + threads) % 3 == 0) s.max_names = 1 + chunk % 3;
        s.record_pieces = 1 + chunk % 2;
        s.record_chunk = 1 + static_cast<std::int64_t>((chunk + 2 * threads) % 7);
        s.known_trial = 1 + chunk % 3;
        if (chunk % 5 == 2) s.first_chunk = 1 + threads % 2;  // chunks that grow to `chunk`
        ASSERT_EQ(real_tally(path, list, s), want)
            << "chunk " << chunk << ", " << threads << " threads, block " << block << ", newline search "
            << s.line_search << ", tally of " << s.max_names << " names, blocks of " << s.record_pieces
            << " records, chunks of " << s.record_chunk << " behind them, first chunk " << s.first_chunk
            << ", " << (list ? "with" : "without") << " list";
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

class ChunkSeams : public testing::TestWithParam<SeamCase> {};

// LISTED names an area of most cases, so that the area-list rule has known
// and unknown names to tell apart.
TEST_P(ChunkSeams, EveryChunkSizeTalliesAsTheModel) {
  expect_chunked_as_model(GetParam().bytes, small_chunks(), {"B", "LISTED", "A"});
}

INSTANTIATE_TEST_SUITE_P(Files, ChunkSeams, testing::ValuesIn(seam_cases()),
                         [](const testing::TestParamInfo<SeamCase>& info) { return info.param.title; });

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
// size, the chunk size from the size, the tallies' bounds) on a file large
// enough for two threads, against the reading in order: the chunks count
// the whole file, in their tallies with a few hundred names, with more
// names than a tally holds in records as well.
TEST(GeneratedLogs, DefaultSettingsAsTheReadingInOrder) {
  for (const unsigned names : {500u, 5000u}) {
    SCOPED_TRACE(testing::Message() << names << " names");
    std::mt19937 rng(8);
    std::string bytes;
    while (bytes.size() < std::size_t{40} << 20) {
      bytes += "08:17 " + std::to_string(rng() % 1000) + " new messages in AREA" +
               std::to_string(rng() % names) + (rng() % 2 ? "\r\n" : "\n");
      bytes += x(rng() % 90) + "\n";
    }
    TempDir dir;
    dir.write("log", bytes);
    const std::string path = dir.path() + "/log";
    {
      reset_run_state();
      FileSource* log = FileSource::open(path.c_str());
      AreaNode* head = nullptr;
      Count found = 0;
      const ChunkScan scan = scan_chunks(*log, head, found, ScanSettings{});
      release_list(head, false);
      delete log;
      if (scan.threads < 2) GTEST_SKIP() << "no second thread runs here: the defaults read in order";
      EXPECT_EQ(scan.counted_to, static_cast<std::int64_t>(bytes.size()));
      EXPECT_FALSE(scan.ended);
    }
    ScanSettings in_order;
    in_order.min_size = static_cast<std::int64_t>(bytes.size()) + 1;
    const std::vector<std::string> listed = {"AREA7", "AREA1"};
    EXPECT_EQ(real_tally(path, nullptr, ScanSettings{}), real_tally(path, nullptr, in_order));
    EXPECT_EQ(real_tally(path, &listed, ScanSettings{}), real_tally(path, &listed, in_order));
  }
}

// ---- The list lacks memory while the threads hold theirs --------------------

// Where the list cannot get the memory to grow at a merge (a tally's or a
// block of records'), the scan in chunks ends there and the reading in order
// goes on past what is in the list: the same list, count and widest name
// as the model, whichever merge it is, on 1 to 3 threads; tallies of two
// names and blocks of one or two records, so that the merge that lacks
// memory falls on tallies, on blocks, on the one that begins the list,
// and on pieces of a long line.
TEST(MergeLacksMemory, ReadingInOrderGoesOnPastWhatIsInTheList) {
  std::string bytes;
  for (int i = 0; i < 90; ++i) {
    bytes += "08:17 " + std::to_string(i % 4) + " new messages in L" + std::to_string(i % 9) + "\n";
    if (i % 30 == 7)  // three pieces, the second and third counted
      bytes += x(kPieceMax) + "08:17 5 new messages in P" + x(kPieceMax - 25) + "08:17 6 new messages in Q\n";
  }
  TempDir dir;
  dir.write("log", bytes);
  const std::string path = dir.path() + "/log";
  const std::vector<std::string> listed = {"L3", "Q"};
  for (const std::vector<std::string>* list :
       {static_cast<const std::vector<std::string>*>(nullptr), &listed}) {
    const Tallied want = model_tally(bytes, list);
    for (unsigned threads = 1; threads <= 3; ++threads) {
      for (std::size_t pieces = 1; pieces <= 2; ++pieces) {
        ScanSettings s = chunked(300, threads, 64);
        s.max_names = 2;
        s.record_pieces = pieces;
        bool on_a_tally = false, on_records = false;
        for (std::size_t k = 0;; ++k) {
          SCOPED_TRACE(testing::Message()
                       << "merge " << k << " lacks memory, " << threads << " threads, blocks of " << pieces
                       << ", " << (list ? "with" : "without") << " list");
          s.fail_merge = k;
          ASSERT_EQ(real_tally(path, list, s), want);
          // How far the chunks counted, and past what in the list.
          reset_run_state();
          options.area_list_given = list != nullptr;
          AreaNode* head = nullptr;
          if (list)
            for (const std::string& name : *list) head = add_entry(head, name.c_str(), 0);
          FileSource* log = FileSource::open(path.c_str());
          Count found = 0;
          const ChunkScan scan = scan_chunks(*log, head, found, s);
          delete log;
          release_list(head, false);
          reset_run_state();
          if (scan.counted_to == static_cast<std::int64_t>(bytes.size())) break;  // past the last merge
          (scan.skip ? on_records : on_a_tally) = true;
          EXPECT_EQ(static_cast<std::uint64_t>(found),
                    scan.skip + static_cast<std::uint64_t>(
                                    model_tally(bytes.substr(0, scan.counted_to), nullptr).found));
        }
        EXPECT_TRUE(on_a_tally && on_records);
      }
    }
  }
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
    ScanSettings s = chunked(chunk, 2);
    s.after_planning = change_file;
    s.context = &change;
    EXPECT_EQ(real_tally(change.path, nullptr, s), model_tally(first + more, nullptr)) << "chunk " << chunk;
  }
}

// A file cut short under the scan ends it as a failed read at that point:
// what was counted before is kept, nothing from behind the cut is counted;
// also where the chunk that meets the cut has put records into the list
// (tallies of 2 names), and the reading in order tries that read again.
TEST(ChangingFile, TruncatedFileEndsAsAFailedRead) {
  const std::string bytes = numbered_lines(60);
  const std::size_t cut_line = 25;
  std::size_t cut = 0;
  for (std::size_t i = 0; i < cut_line; ++i) cut = bytes.find('\n', cut) + 1;
  for (std::size_t chunk : {1, 64, 300, 2000}) {
    for (off_t into_line : {0, 5}) {
      for (std::size_t names : {ChunkTally::kMaxNames, std::size_t{2}}) {
        TempDir dir;
        dir.write("log", bytes);
        Change change{dir.path() + "/log", static_cast<off_t>(cut) + into_line, ""};
        ScanSettings s = chunked(chunk, 3, 16);
        s.after_planning = change_file;
        s.context = &change;
        s.max_names = names;
        s.record_pieces = 1;
        s.record_chunk = 7;
        Tallied want = model_tally(bytes.substr(0, cut), nullptr);
        want.failed = true;
        EXPECT_EQ(real_tally(change.path, nullptr, s), want)
            << "chunk " << chunk << ", cut " << into_line << ", tally of " << names << " names";
      }
    }
  }
}

// A Ctrl-Z that ends the file ends the scan in its chunk: nothing behind
// it is read, by the chunks or in order, whether the chunk's pieces went to
// its tally or to records.
TEST(ChunkScan, CtrlZEndsTheScanInItsChunk) {
  const std::string head = numbered_lines(30);
  const std::string bytes = head + "\x1a" + numbered_lines(30);
  TempDir dir;
  dir.write("log", bytes);
  const std::string path = dir.path() + "/log";
  for (std::size_t chunk : {1, 100, 10000})
    for (std::size_t names : {ChunkTally::kMaxNames, std::size_t{2}}) {
      SCOPED_TRACE(testing::Message() << "chunk " << chunk << ", tally of " << names << " names");
      ScanSettings s = chunked(chunk, 2);
      s.max_names = names;
      EXPECT_EQ(real_tally(path, nullptr, s), model_tally(head, nullptr));
      reset_run_state();
      FileSource* log = FileSource::open(path.c_str());
      AreaNode* list = nullptr;
      Count found = 0;
      const ChunkScan scan = scan_chunks(*log, list, found, s);
      EXPECT_TRUE(scan.ended);
      EXPECT_EQ(found, 30);
      release_list(list, false);
      delete log;
      reset_run_state();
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
      ScanSettings s = chunked(chunk, 3, chunk == 1 ? 16 : WindowReader::kDefaultBlock);
      s.after_chunks = change_file;
      s.context = &change;
      Tallied want = model_tally(row.truncate_to < 0 ? bytes + row.append : lines, nullptr);
      want.failed = row.truncate_to >= 0;
      EXPECT_EQ(real_tally(change.path, nullptr, s), want) << row.title << ", chunk " << chunk;
    }
  }
}

}  // namespace
