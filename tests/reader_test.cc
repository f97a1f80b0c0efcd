// The window reader (WindowReader::next_window), the piece reader and
// scan_window, checked against
// the model of the rules (tests/model.h): a reader that takes the file one
// byte at a time by the text-mode rules, and a scan that handles each of
// its pieces by itself.  Files are read in blocks of many sizes, small ones
// included, so that block boundaries fall on every kind of place in the
// text, and with every vector implementation of the searches.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tally/count_and_name.h"
#include "tally/cpu.h"
#include "tally/edition.h"
#include "tally/file_source.h"
#include "tally/log_pieces.h"
#include "tally/log_scan.h"
#include "tally/piece_reader.h"
#include "tally/tally.h"
#include "tests/generated_log.h"
#include "tests/model.h"
#include "tests/run_tool.h"
#include "tests/seam_cases.h"

void PrintTo(VectorLevel level, std::ostream* os) { *os << vector_level_name(level); }

namespace {

using Pieces = std::vector<std::string>;
using Counted = std::vector<std::pair<std::string, long>>;

constexpr model::Edition kEdition{MTALLY_16BIT != 0};

Pieces model_pieces(std::string_view bytes) { return model::pieces(bytes, kEdition); }

Counted model_scan(std::string_view bytes) {
  Counted counted;
  for (const model::Line& line : model::counted_lines(bytes, kEdition))
    counted.emplace_back(line.name, static_cast<long>(line.count));
  return counted;
}

// Every vector implementation; those this processor lacks are skipped.
const VectorLevel kLevels[] = {VectorLevel::kBytewise, VectorLevel::kSse2, VectorLevel::kAvx2};

// Runs the test body with LEVEL's searches, and restores the level the
// program would choose.
class WithVectorLevel {
 protected:
  void use(VectorLevel level) {
    if (!vector_level_supported(level)) GTEST_SKIP() << vector_level_name(level) << " is not available here";
    set_vector_level(level);
  }
  ~WithVectorLevel() { set_vector_level(best_); }

 private:
  const VectorLevel best_ = vector_level();
};

// ---- The code under test --------------------------------------------------

struct Scanned {
  Counted counted;
  bool failed = false;
};

Scanned scan_file(const std::string& path, std::size_t block) {
  Scanned result;
  FileSource* file = FileSource::open(path.c_str());
  if (!file) {
    ADD_FAILURE() << "cannot open " << path;
    return result;
  }
  WindowReader reader(*file, block);
  TextWindow window;
  while (reader.next_window(window)) {
    EXPECT_GT(window.size, 0u);
    // Every window is read back unchanged after the scan.
    std::string before(window.data, window.size);
    for_each_counted(window, [&](const CountedPiece& p) {
      result.counted.emplace_back(std::string(p.name, p.len), p.count);
    });
    EXPECT_EQ(std::string_view(window.data, window.size), before);
  }
  result.failed = file->failed();
  delete file;
  return result;
}

Pieces read_pieces(const std::string& path, std::size_t block) {
  Pieces pieces;
  FileSource* file = FileSource::open(path.c_str());
  PieceReader reader(*file, block);
  char line[kLineBuffer];
  for (int n; (n = reader.read_piece(line)) >= 0;) pieces.emplace_back(line, static_cast<std::size_t>(n));
  delete file;
  return pieces;
}

std::string printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// Reads BYTES with every block size in BLOCKS and compares the counted
// pieces with the model.
void expect_same_scan(const std::string& bytes, const std::vector<std::size_t>& blocks) {
  TempDir dir;
  dir.write("log", bytes);
  const std::string path = dir.path() + "/log";
  const Counted want = model_scan(bytes);
  for (std::size_t block : blocks) {
    Scanned got = scan_file(path, block);
    EXPECT_FALSE(got.failed);
    EXPECT_EQ(got.counted, want) << "block " << block << ", file " << printable(bytes);
    if (got.counted != want) return;  // one report per file is enough
  }
}

const std::string kPhrase = "new messages in";

std::vector<std::size_t> every_block_up_to(std::size_t n) {
  std::vector<std::size_t> blocks;
  for (std::size_t b = 1; b <= n; ++b) blocks.push_back(b);
  blocks.push_back(WindowReader::kDefaultBlock);
  return blocks;
}

// ---- Fixed files at the seams, read with every small block size -----------

class SeamTest : public testing::TestWithParam<std::tuple<VectorLevel, SeamCase>>, WithVectorLevel {
 protected:
  void SetUp() override { use(std::get<0>(GetParam())); }
};

TEST_P(SeamTest, EveryBlockSizeCountsAsTheModel) {
  expect_same_scan(std::get<1>(GetParam()).bytes, every_block_up_to(80));
}

INSTANTIATE_TEST_SUITE_P(Files, SeamTest,
                         testing::Combine(testing::ValuesIn(kLevels), testing::ValuesIn(seam_cases())),
                         [](const testing::TestParamInfo<SeamTest::ParamType>& info) {
                           return std::string(std::get<1>(info.param).title) + "_" +
                                  vector_level_name(std::get<0>(info.param));
                         });

// ---- Generated files --------------------------------------------------------

// Text made of pieces that meet the reader's seams often: the phrase whole,
// cut short or split by a carriage return or Ctrl-Z, counts, names, line
// ends of every kind, zero bytes, high bytes and runs that make lines longer
// than 510 bytes.
std::string generated_log(std::mt19937& rng) {
  using namespace std::string_view_literals;
  static constexpr std::string_view kTokens[] = {
      "new messages in "sv,
      "new messages in"sv,
      "new mes\rsages in "sv,
      "new messages i"sv,
      "ew messages in "sv,
      "08:17 "sv,
      "12 "sv,
      "-3 "sv,
      "+40 "sv,
      "2147483648 "sv,
      "32768 "sv,
      " \t"sv,
      "AREA.ONE"sv,
      "area"sv,
      "\xe9\xff"sv,
      "\n"sv,
      "\r\n"sv,
      "\r"sv,
      "\x1a"sv,
      "\0"sv,
      " "sv,
      "x"sv,
  };
  return generated_log(rng, LogRecipe{kTokens, 401, 10, -99, 1099, 10, 3});
}

class GeneratedFiles : public testing::TestWithParam<VectorLevel>, WithVectorLevel {
 protected:
  void SetUp() override { use(GetParam()); }
};

TEST_P(GeneratedFiles, ScanAsTheModelWithManyBlockSizes) {
  std::mt19937 rng(20201205);
  const std::vector<std::size_t> blocks = {
      1, 2, 7, 15, 16, 64, 509, 510, 511, 4096, WindowReader::kDefaultBlock};
  for (int file = 0; file < 400; ++file) {
    const std::string bytes = generated_log(rng);
    SCOPED_TRACE("file " + std::to_string(file));
    expect_same_scan(bytes, blocks);
    if (HasFailure()) return;
  }
}

// Pieces are read a byte at a time, the same with every vector level.
TEST(GeneratedPieces, PiecesAsTheModel) {
  std::mt19937 rng(7);
  for (int file = 0; file < 200; ++file) {
    const std::string bytes = generated_log(rng);
    TempDir dir;
    dir.write("log", bytes);
    for (std::size_t block : {std::size_t{1}, std::size_t{7}, WindowReader::kDefaultBlock})
      ASSERT_EQ(read_pieces(dir.path() + "/log", block), model_pieces(bytes))
          << "block " << block << ", file " << printable(bytes);
  }
}

// A big file of usual lines, read with the default block, crosses many
// block boundaries in the middle of lines, phrases and names.
TEST_P(GeneratedFiles, BigFileScansAsTheModel) {
  std::mt19937 rng(3);
  std::string bytes;
  while (bytes.size() < 3 * WindowReader::kDefaultBlock) {
    bytes += "08:17 " + std::to_string(rng() % 1000) + " " + kPhrase + " AREA" + std::to_string(rng() % 300) +
             (rng() % 2 ? "\r\n" : "\n");
    bytes += x(rng() % 90) + (rng() % 50 ? "\n" : "");
  }
  expect_same_scan(bytes, {WindowReader::kDefaultBlock, 4093, 65536});
}

// Zero bytes now and then, and runs of them longer than the search's
// stretches, in a file of usual lines read in big blocks: the search goes
// over the stretches with zero bytes again, and over those behind them
// with its exact steps alone, from one window to the next.
TEST_P(GeneratedFiles, BigFileWithZeroBytesScansAsTheModel) {
  std::mt19937 rng(5);
  std::string bytes;
  while (bytes.size() < 3 * WindowReader::kDefaultBlock) {
    bytes += "08:17 " + std::to_string(rng() % 1000) + " " + kPhrase + " AREA" + std::to_string(rng() % 300);
    if (rng() % 100 == 0) bytes += std::string(rng() % 3 ? 1 : 20000 + rng() % 20000, '\0');
    bytes += rng() % 2 ? "\r\n" : "\n";
    if (rng() % 20 == 0) bytes += std::string(1, '\0') + " 4 " + kPhrase + " HIDDEN\n";
  }
  expect_same_scan(bytes, {WindowReader::kDefaultBlock, 4093, 65536});
}

INSTANTIATE_TEST_SUITE_P(Levels, GeneratedFiles, testing::ValuesIn(kLevels),
                         [](const testing::TestParamInfo<VectorLevel>& info) {
                           return std::string(vector_level_name(info.param));
                         });

TEST(TextWindows, FailedReadDeliversNothingAndIsReported) {
  Scanned got = scan_file("/proc/self/mem", WindowReader::kDefaultBlock);
  EXPECT_TRUE(got.failed);
  EXPECT_EQ(got.counted, Counted{});
}

TEST(TextWindows, EmptyFileHasNoWindow) {
  TempDir dir;
  dir.write("log", "");
  FileSource* file = FileSource::open((dir.path() + "/log").c_str());
  WindowReader reader(*file);
  TextWindow window;
  EXPECT_FALSE(reader.next_window(window));
  EXPECT_FALSE(file->failed());
  delete file;
}

// ---- A file that changes between two reads ----------------------------------

// A log rotated by copy and truncate while it is read: the file ends before
// the size it had at the open.  That end is a failed read where it came:
// the pieces before it are delivered, the one it cuts short is not, and the
// file reads as failed.  A file that grows is read to its new end.
struct ChangeCase {
  const char* title;
  // The offset to cut the file to, found in the log; -1: append instead.
  std::size_t (*cut)(const std::string& log);
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.title; }

constexpr std::size_t kChangeBlock = 4096;
const std::string kAppended = "12:00 7 new messages in APPENDED\n12:00 2 new messages in AREA.NUMBER.1\n";

// Lines of 38 bytes behind a first line of 38, so that the end of the first
// read falls inside a name.
std::string rotated_log() {
  std::string log = "12:00 Tossing packet 5c21e0a1.pkt     \n";
  for (int i = 0; log.size() < 3 * kChangeBlock; ++i)
    log += "12:00 1 new messages in AREA.NUMBER." + std::to_string(i % 5) + "\n";
  return log;
}

std::size_t line_start_at(const std::string& log, std::size_t at) { return log.rfind('\n', at - 1) + 1; }

class ChangedBetweenReads : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedBetweenReads, CutEndsAsAFailedReadGrowthIsRead) {
  const std::string log = rotated_log();
  const std::size_t edge = kChangeBlock - line_start_at(log, kChangeBlock);
  ASSERT_GT(edge, 24u) << "the first read must end inside a name";
  ASSERT_LT(edge, 37u);
  const std::size_t cut = GetParam().cut ? GetParam().cut(log) : std::string::npos;
  // What a reading gets: every piece that ends before the cut (the first
  // read had all of its block before it), and a failure; or all there is.
  const std::string seen = cut == std::string::npos
                               ? log + kAppended
                               : log.substr(0, line_start_at(log, std::max(cut, kChangeBlock)));
  TempDir dir;
  const std::string path = dir.path() + "/log";
  auto change = [&] {
    if (cut != std::string::npos) {
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);
    } else {
      FILE* f = std::fopen(path.c_str(), "ab");
      ASSERT_NE(f, nullptr);
      std::fputs(kAppended.c_str(), f);
      std::fclose(f);
    }
  };

  // The windows of the log scan.
  dir.write("log", log);
  FileSource* file = FileSource::open(path.c_str());
  WindowReader windows(*file, kChangeBlock);
  Counted counted;
  TextWindow window;
  for (bool first = true; windows.next_window(window); first = false) {
    for_each_counted(
        window, [&](const CountedPiece& p) { counted.emplace_back(std::string(p.name, p.len), p.count); });
    if (first) change();
  }
  EXPECT_EQ(counted, model_scan(seen));
  EXPECT_EQ(file->failed(), cut != std::string::npos);
  delete file;

  // The pieces of the area list's reading.
  dir.write("log", log);
  file = FileSource::open(path.c_str());
  PieceReader piece_reader(*file, kChangeBlock);
  Pieces pieces;
  char line[kLineBuffer];
  for (int n; (n = piece_reader.read_piece(line)) >= 0;) {
    if (pieces.empty()) change();
    pieces.emplace_back(line, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(pieces, model_pieces(seen));
  EXPECT_EQ(file->failed(), cut != std::string::npos);
  delete file;
}

const ChangeCase kChangeCases[] = {
    {"cut_to_zero", [](const std::string&) -> std::size_t { return 0; }},
    {"cut_inside_the_first_read", [](const std::string&) -> std::size_t { return 1000; }},
    {"cut_inside_a_name",
     [](const std::string& log) -> std::size_t { return line_start_at(log, 2 * kChangeBlock) + 30; }},
    {"cut_at_a_line_boundary",
     [](const std::string& log) -> std::size_t { return line_start_at(log, 2 * kChangeBlock); }},
    {"cut_one_byte_short", [](const std::string& log) -> std::size_t { return log.size() - 1; }},
    {"grows", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Files, ChangedBetweenReads, testing::ValuesIn(kChangeCases),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.title; });

}  // namespace
