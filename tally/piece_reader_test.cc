/*
 * Runs whole files through PieceReader and compares the resulting pieces with the expected ones.
 * The table cases write small files with carriage returns, Ctrl-Z, zero bytes and lines around the
 * 510-byte limit; the tests behind them cover block refills, paths that do not open, a file
 * shorter than its size and a failing read. Most go through pieces_of, which opens a path, reads
 * until -1 and hands back the source's failure flag.
 */
#include "tally/piece_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tally/edition.h"
#include "tests/per_edition.h"
#include "tests/run_tool.h"

namespace {

using Pieces = std::vector<std::string>;

Pieces pieces_of(const std::string& path, bool* failed = nullptr) {
  FileSource* file = FileSource::open(path.c_str());
  if (!file) throw std::runtime_error("cannot open " + path);
  PieceReader reader(*file);
  Pieces all;
  char line[kLineBuffer];
  // A piece is never empty, as read_piece returns -1 for zero length, so an empty file yields no
  // pieces.
  for (int n; (n = reader.read_piece(line)) >= 0;) {
    EXPECT_EQ(line[n], '\0');
    all.emplace_back(line, static_cast<std::size_t>(n));
  }
  // The flag lives in the source, so it is read before the delete.
  if (failed) *failed = file->failed();
  delete file;
  return all;
}

std::string x(int n) { return std::string(static_cast<std::size_t>(n), 'x'); }

struct PieceCase {
  const char* title;
  std::string bytes;
  Pieces pieces;  // per_edition() where the editions differ
};

void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.title; }

class PieceTest : public testing::TestWithParam<PieceCase> {};

TEST_P(PieceTest, CutsTheFileIntoPieces) {
  const PieceCase& c = GetParam();
  TempDir dir;
  dir.write("f", c.bytes);
  // Starts out true, so that the check below passes only if pieces_of has stored false.
  bool failed = true;
  EXPECT_EQ(pieces_of(dir.path() + "/f", &failed), c.pieces);
  EXPECT_FALSE(failed);
}

// Literals are split behind \x1a because the hex escape would take the following "cd" as further
// digits. In cr_takes_no_room, 300 + 210 bytes fill a piece of 510, and the newline becomes a
// piece of its own.
const PieceCase kPieceCases[] = {
    {"empty", "", {}},
    {"lines_keep_newline_last_may_lack_it", "a\n\nb", {"a\n", "\n", "b"}},
    {"crlf_becomes_lf", "a\r\nb\r\n", {"a\n", "b\n"}},
    {"lone_cr_dropped", "a\rb\r\r\n\r", {"ab\n"}},
    {"long_line_in_510_byte_pieces", x(1100) + "\n", {x(510), x(510), x(80) + "\n"}},
    {"exactly_510_then_newline", x(510) + "\n", {x(510), "\n"}},
    {"cr_takes_no_room", x(300) + "\r" + x(210) + "\r\n", {x(510), "\n"}},
    {"zero_bytes_stay_in_piece",
     std::string("a\0b\n\0\n", 6),
     {std::string("a\0b\n", 4), std::string("\0\n", 2)}},
    // mtallyp: a Ctrl-Z inside a line ends only that piece.
    {"ctrl_z_inside_line",
     "ab\x1a"
     "cd\nef\n",
     per_edition<Pieces>({"ab", "cd\n", "ef\n"}, {"ab"})},
    {"ctrl_z_at_line_start",
     "ab\n\x1a"
     "cd\n",
     {"ab\n"}},
    {"ctrl_z_behind_carriage_return_is_at_start",
     "ab\n\r\x1a"
     "cd\n",
     {"ab\n"}},
    {"two_ctrl_z",
     "ab\x1a\x1a"
     "cd\n",
     {"ab"}},
    {"ctrl_z_after_full_piece",
     x(510) + "\x1a"
              "cd\n",
     {x(510)}},
    {"high_bytes_pass", "\x80\xff\xe9\n", {"\x80\xff\xe9\n"}},
};

// The titles become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, PieceTest, testing::ValuesIn(kPieceCases),
                         [](const testing::TestParamInfo<PieceCase>& info) { return info.param.title; });

TEST(PieceReaderTest, BigFileCrossesBlocksWithoutLoss) {
  // Lines of varied length with carriage returns, over several blocks.
  std::string bytes, expected;
  Pieces want;
  // Makes about 1 MB, several default blocks of 256 KiB; no line exceeds 43 bytes, so each is one
  // piece.
  for (int i = 0; i < 40000; ++i) {
    std::string text = std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 37), 'a' + i % 26);
    bytes += text + (i % 3 ? "\r\n" : "\n");
    want.push_back(text + "\n");
  }
  TempDir dir;
  dir.write("f", bytes);
  EXPECT_EQ(pieces_of(dir.path() + "/f"), want);
}

TEST(PieceReaderTest, DirectoriesAndMissingFilesDoNotOpen) {
  TempDir dir;
  EXPECT_EQ(FileSource::open(dir.path().c_str()), nullptr);
  EXPECT_EQ(FileSource::open((dir.path() + "/missing").c_str()), nullptr);
}

// A file whose content ends before the size it shows, which has not
// shrunk (a sysfs attribute: 4096 bytes, a few of them there), ends where
// its content does; it was not cut.
TEST(PieceReaderTest, ContentEndingBeforeItsSizeIsTheEnd) {
  const std::string path = "/sys/devices/system/cpu/online";
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FileSource* file = FileSource::open(path.c_str());
  if (!file || content.empty() || file->regular_size() <= static_cast<std::int64_t>(content.size())) {
    delete file;
    GTEST_SKIP() << "no file here whose content ends before its size";
  }
  delete file;
  bool failed = true;
  EXPECT_EQ(pieces_of(path, &failed), Pieces{content});
  EXPECT_FALSE(failed);
}

TEST(PieceReaderTest, FailedReadEndsTheFileAndIsReported) {
  bool failed = false;
  // On Linux this file opens, but reading at offset 0 fails because nothing is mapped there.
  EXPECT_EQ(pieces_of("/proc/self/mem", &failed), Pieces{});
  EXPECT_TRUE(failed);
}

}  // namespace
