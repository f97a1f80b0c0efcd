// A file cut to nothing just before one read and written back as soon as
// that read returns, before the reader looks at the size: a copy and
// truncate racing a writer.  The size then says nothing was lost, but the
// read met an end that is not the file's.  Such a read must be read again,
// for the log read in order, in chunks, and for the area list: the report
// is that of the bytes the file holds, never a shorter one taken for whole.
//
// The fault is put in FileSource::read_at, the positioned read of every
// source; reads are made one at a time there, so that only the read chosen
// sees the file cut, whatever the threads' timing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tally/area_list.h"
#include "tally/chunk_threads.h"
#include "tally/file_source.h"
#include "tally/log_scan.h"
#include "tally/output.h"
#include "tally/tally.h"
#include "tests/real_tally.h"
#include "tests/run_state.h"
#include "tests/run_tool.h"
#include "tests/test_capture.h"

namespace {

// What stands in the file once the cut read has returned.
enum class WriteBack {
  kNothing,     // a plain cut: the file stays empty
  kSameBytes,   // the content as it was
  kZeros,       // as many zero bytes (a file grown back by a hole)
  kLineAtSize,  // a writer without O_APPEND writes its next line at the old size
};

struct Fault {
  std::mutex lock;
  std::vector<std::int64_t> offsets;  // of every read, in the order made
  std::int64_t cut_at = -1;           // the first read at this offset meets the cut
  std::int64_t ends_at = -1;          // where every read ends, the size left as it is
  bool cut_done = false;
  std::string path;
  std::string content;  // the file before the cut
  std::string line;     // what kLineAtSize writes
  WriteBack write_back = WriteBack::kNothing;
};
Fault* fault = nullptr;

void write_at(const std::string& path, std::int64_t at, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fseek(f, static_cast<long>(at), SEEK_SET), 0);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(std::fclose(f), 0);
}

std::int64_t faulty_read_at(platform::File file, char* to, std::size_t n, std::int64_t offset) {
  const std::lock_guard<std::mutex> hold(fault->lock);
  fault->offsets.push_back(offset);
  if (fault->ends_at >= 0) {
    if (offset >= fault->ends_at) return 0;
    n = std::min(n, static_cast<std::size_t>(fault->ends_at - offset));
  }
  if (offset != fault->cut_at || fault->cut_done) return platform::read_at(file, to, n, offset);
  fault->cut_done = true;
  std::filesystem::resize_file(fault->path, 0);
  const std::int64_t got = platform::read_at(file, to, n, offset);
  switch (fault->write_back) {
    case WriteBack::kNothing:
      break;
    case WriteBack::kSameBytes:
      write_at(fault->path, 0, fault->content);
      break;
    case WriteBack::kZeros:
      std::filesystem::resize_file(fault->path, fault->content.size());
      break;
    case WriteBack::kLineAtSize:
      write_at(fault->path, static_cast<std::int64_t>(fault->content.size()), fault->line);
      break;
  }
  return got;
}

// The bytes a reader gets from the file when the read at CUT met the cut
// and the file was written back as W.
std::string as_read(const Fault& f, std::int64_t cut, WriteBack w) {
  const std::string before = f.content.substr(0, static_cast<std::size_t>(cut));
  const std::string zeros(f.content.size() - before.size(), '\0');
  switch (w) {
    case WriteBack::kNothing:
      return before;
    case WriteBack::kSameBytes:
      return f.content;
    case WriteBack::kZeros:
      return before + zeros;
    case WriteBack::kLineAtSize:
      return before + zeros + f.line;
  }
  return {};
}

// Puts the faulty read in place for the life of the object.
class InjectedFault {
 public:
  explicit InjectedFault(Fault& f) {
    fault = &f;
    FileSource::read_at = faulty_read_at;
  }
  ~InjectedFault() {
    FileSource::read_at = platform::read_at;
    fault = nullptr;
  }
  InjectedFault(const InjectedFault&) = delete;
  InjectedFault& operator=(const InjectedFault&) = delete;
};

// How far the chunks alone count PATH: the ranges end where the file does
// only when none took an early end for its own.
std::int64_t chunks_counted_to(const std::string& path, const ScanSettings& settings) {
  reset_run_state();
  FileSource* log = FileSource::open(path.c_str());
  AreaNode* head = nullptr;
  Count found = 0;
  const ChunkScan scan = scan_chunks(*log, head, found, settings);
  release_list(head, false);
  delete log;
  return scan.counted_to;
}

// The area list's names, and what it wrote to the error stream.
std::pair<std::vector<std::string>, std::string> list_names(const std::string& path) {
  reset_run_state();
  std::vector<std::string> names;
  Capture err(errors);
  AreaNode* head = read_area_list(path.c_str());
  for (const AreaNode* node = head; node; node = node->next) names.emplace_back(node->entry->get_name());
  release_list(head, false);
  errors.flush();
  return {names, err.text()};
}

// Whether a read ending at AT (and the next one beginning there) splits a
// name: the one behind " in " in a log line, the first word in the list.
bool inside_a_name(const std::string& bytes, std::int64_t at, bool log) {
  const std::size_t i = static_cast<std::size_t>(at);
  if (i == 0 || i >= bytes.size() || bytes[i] == '\n' || bytes[i - 1] == '\n') return false;
  const std::size_t line = bytes.rfind('\n', i - 1) + 1;
  if (!log) return true;
  const std::size_t in = bytes.find(" in ", line);
  return in != std::string::npos && in + 4 < i && bytes.find('\n', line) > i;
}

// The offsets where the reads of FILL's undisturbed run begin inside a
// name: the reads whose cut leaves a half-read name behind it.
std::vector<std::int64_t> reads_inside_names(Fault& f, bool log, const std::function<void()>& fill) {
  {
    const InjectedFault inject(f);
    fill();
  }
  std::vector<std::int64_t> inside;
  for (std::int64_t at : f.offsets)
    if (inside_a_name(f.content, at, log)) inside.push_back(at);
  return inside;
}

constexpr WriteBack kWriteBacks[] = {WriteBack::kNothing, WriteBack::kSameBytes, WriteBack::kZeros,
                                     WriteBack::kLineAtSize};
const char* const kWriteBackNames[] = {"nothing", "the same bytes", "zeros", "a line at the old size"};

std::string log_bytes() {
  std::string log = "12:00 Tossing packet 5c21e0a1.pkt\n";
  for (int i = 0; i < 300; ++i)
    log += "12:00 " + std::to_string(i % 7 + 1) + " new messages in FIDO.AREA.WITH.A.LONGER.NAME." +
           std::to_string(i % 23) + std::string(static_cast<std::size_t>(i % 5), 'X') + "\n";
  return log;
}

ScanSettings in_order(std::size_t block) {
  ScanSettings s;
  s.min_size = INT64_MAX;
  s.block = block;
  return s;
}

ScanSettings in_chunks(std::size_t chunk, unsigned threads, std::size_t block) {
  ScanSettings s;
  s.threads = threads;
  s.chunk = chunk;
  s.min_size = 0;
  s.block = block;
  return s;
}

// The log read in order and in chunks, each cut at every read that begins
// inside a name: written back, the bytes the file holds are counted and
// the read has not failed; not written back, the lines before the cut are
// counted and the read has failed.
TEST(ChangingFile, CutAndWrittenBackInOneReadIsReadOn) {
  struct Row {
    const char* title;
    ScanSettings settings;
  };
  const Row rows[] = {
      {"in order", in_order(1000)},
      {"in chunks on one thread", in_chunks(2000, 1, 800)},
      {"in chunks on three threads", in_chunks(2000, 3, 800)},
  };
  TempDir dir;
  Fault f;
  f.path = dir.path() + "/log";
  f.content = log_bytes();
  f.line = "12:00 9 new messages in WRITTEN.AT.THE.OLD.SIZE\n";
  for (const Row& row : rows) {
    dir.write("log", f.content);
    f.offsets.clear();
    const std::vector<std::int64_t> cuts =
        reads_inside_names(f, true, [&] { real_tally(f.path, nullptr, row.settings); });
    ASSERT_GE(cuts.size(), 3u) << row.title << ": the reads must end inside names";
    for (std::int64_t cut : cuts) {
      for (std::size_t w = 0; w < std::size(kWriteBacks); ++w) {
        // Chunks are read at once, each part of the file when its thread
        // comes to it: of a file rewritten with other bytes, or cut for good
        // (the changing-file tests of the chunks), no one report is right.
        if (kWriteBacks[w] != WriteBack::kSameBytes && row.settings.min_size == 0) continue;
        const std::string bytes = as_read(f, cut, kWriteBacks[w]);
        Tallied want;
        if (kWriteBacks[w] == WriteBack::kNothing) {
          dir.write("log", bytes.substr(0, bytes.rfind('\n') + 1));
          want = real_tally(f.path, nullptr, row.settings);
          want.failed = true;
        } else {
          dir.write("log", bytes);
          want = real_tally(f.path, nullptr, row.settings);
        }
        dir.write("log", f.content);
        f.cut_at = cut;
        f.cut_done = false;
        f.write_back = kWriteBacks[w];
        Tallied got;
        {
          const InjectedFault inject(f);
          got = real_tally(f.path, nullptr, row.settings);
        }
        ASSERT_TRUE(f.cut_done) << row.title << ", cut at " << cut;
        EXPECT_EQ(got, want) << row.title << ", cut at " << cut << ", written back: " << kWriteBackNames[w];
        if (row.settings.min_size == 0) {
          dir.write("log", f.content);
          f.cut_done = false;
          const InjectedFault inject(f);
          EXPECT_EQ(chunks_counted_to(f.path, row.settings), static_cast<std::int64_t>(f.content.size()))
              << row.title << ", cut at " << cut;
        }
      }
    }
  }
}

// A file whose content ends before its size (a sysfs attribute) ends
// there: every read from the end on is empty, and the size has not
// shrunk.  The half-read name is then the log's last line, and no read
// has failed.
TEST(ChangingFile, ContentEndingBeforeItsSizeEndsThere) {
  TempDir dir;
  Fault f;
  f.path = dir.path() + "/log";
  f.content = log_bytes();
  dir.write("log", f.content);
  const std::vector<std::int64_t> ends =
      reads_inside_names(f, true, [&] { real_tally(f.path, nullptr, in_order(1000)); });
  ASSERT_GE(ends.size(), 3u) << "the reads must end inside names";
  for (std::int64_t end : ends) {
    dir.write("log", f.content.substr(0, static_cast<std::size_t>(end)));
    const Tallied want = real_tally(f.path, nullptr, in_order(1000));
    dir.write("log", f.content);
    f.ends_at = end;
    Tallied got;
    {
      const InjectedFault inject(f);
      got = real_tally(f.path, nullptr, in_order(1000));
    }
    EXPECT_FALSE(got.failed) << "ends at " << end;
    EXPECT_EQ(got, want) << "ends at " << end;
  }
}

// The area list cut at its second read, which begins inside a name: written
// back, every name is listed; not written back, the list is refused.
TEST(ChangingFile, AreaListCutAndWrittenBackInOneReadIsReadOn) {
  TempDir dir;
  Fault f;
  f.path = dir.path() + "/list";
  // Lines of 21 bytes: the first read, of 256 KiB, ends one byte into a name.
  for (int i = 0; f.content.size() < 300 * 1024; ++i) {
    std::string name = "LIST.AREA." + std::to_string(i);
    f.content += name + std::string(20 - name.size(), 'Z') + "\n";
  }
  f.line = "WRITTEN.AT.THE.OLD.SIZE\n";
  dir.write("list", f.content);
  const std::vector<std::int64_t> cuts = reads_inside_names(f, false, [&] { list_names(f.path); });
  ASSERT_EQ(cuts.size(), 1u) << "the first read must end inside a name";
  for (std::size_t w = 0; w < std::size(kWriteBacks); ++w) {
    std::pair<std::vector<std::string>, std::string> want;
    if (kWriteBacks[w] == WriteBack::kNothing) {
      want.second = "Unable to read " + f.path + "\n";
    } else {
      dir.write("list", as_read(f, cuts[0], kWriteBacks[w]));
      want = list_names(f.path);
    }
    dir.write("list", f.content);
    f.cut_at = cuts[0];
    f.cut_done = false;
    f.write_back = kWriteBacks[w];
    std::pair<std::vector<std::string>, std::string> got;
    {
      const InjectedFault inject(f);
      got = list_names(f.path);
    }
    ASSERT_TRUE(f.cut_done);
    EXPECT_EQ(got, want) << "written back: " << kWriteBackNames[w];
  }
}

}  // namespace
