#include "tally/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// One write(2) of the fake disk: it takes at most `take` bytes, or fails
// with `error` when that is not 0.
struct Step {
  std::size_t take;
  int error;
};
constexpr Step take(std::size_t bytes) { return {bytes, 0}; }
constexpr Step fail(int error) { return {0, error}; }

// What the fake system calls see.  The writes follow the script, one step
// per call; once it has run out they take everything.
struct Disk {
  std::vector<Step> script;
  bool repeat = false;  // follow the last step for ever
  std::string bytes;    // what was written, in order
  std::size_t calls = 0;
  int close_error = 0;
};
Disk* disk = nullptr;

std::int64_t fake_write(int, const void* data, std::size_t size) {
  std::size_t at = disk->calls++;
  if (disk->repeat && at >= disk->script.size()) at = disk->script.size() - 1;
  Step step = at < disk->script.size() ? disk->script[at] : take(size);
  if (step.error) {
    errno = step.error;
    return -1;
  }
  std::size_t n = std::min(size, step.take);
  disk->bytes.append(static_cast<const char*>(data), n);
  return static_cast<std::int64_t>(n);
}

int fake_close(int) {
  if (!disk->close_error) return 0;
  errno = disk->close_error;
  return -1;
}

// TEXT with each newline as the streams end a line.
std::string ended(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string(platform::kLineEnd) : std::string(1, c);
  return out;
}

// LINES report-like lines of growing length, as one text.
std::string lines_of(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += "AREA." + std::to_string(i) + std::string(i % 7, '.') + " " + std::to_string(i * 3) + "\n";
  return ended(text);
}

class OutputTest : public testing::Test {
 protected:
  void SetUp() override {
    disk = &disk_;
    // poll(2) after EAGAIN needs a real descriptor; the null device is
    // always ready.
#ifdef _WIN32
    null_fd_ = open("NUL", O_WRONLY);
#else
    null_fd_ = open("/dev/null", O_WRONLY);
#endif
    ASSERT_GE(null_fd_, 0);
  }
  void TearDown() override {
    close(null_fd_);
    disk = nullptr;
  }

  // A fresh stream on the fake disk.
  Output& stream(bool batched, Output* tied = nullptr) {
    buffers_.push_back(std::make_unique<char[]>(Output::kBufferSize));
    streams_.push_back(std::make_unique<Output>(Output{null_fd_, tied, buffers_.back().get()}));
    Output& out = *streams_.back();
    out.batched = batched;
    out.write_call = fake_write;
    out.close_call = fake_close;
    return out;
  }

  // Writes TEXT line by line as the report does, then closes the stream.
  // Returns what close said.
  bool write_all(Output& out, const std::string& text) {
    for (std::size_t from = 0; from < text.size();) {
      std::size_t end = text.find(platform::kLineEnd, from);
      out << std::string_view(text).substr(from, end - from) << eol;
      from = end + platform::kLineEnd.size();
    }
    return out.close();
  }

  Disk disk_;

 private:
  int null_fd_ = -1;
  std::vector<std::unique_ptr<char[]>> buffers_;
  std::vector<std::unique_ptr<Output>> streams_;
};

// --- How the writes go: a terminal writes each line, elsewhere they gather.

TEST_F(OutputTest, OnATerminalEachLineIsOneWrite) {
  Output& out = stream(false);
  out << "ONE.. " << 1 << eol;
  EXPECT_EQ(disk_.bytes, ended("ONE.. 1\n"));
  out << "TWO.. " << 2 << eol;
  EXPECT_EQ(disk_.bytes, ended("ONE.. 1\nTWO.. 2\n"));
  EXPECT_EQ(disk_.calls, 2u);
}

TEST_F(OutputTest, ElsewhereLinesGatherIntoFullBuffers) {
  Output& out = stream(true);
  const std::string text = lines_of(20000);  // about 330 KiB
  ASSERT_TRUE(write_all(out, text));
  EXPECT_EQ(disk_.bytes, text);
  EXPECT_EQ(disk_.calls, (text.size() + Output::kBufferSize - 1) / Output::kBufferSize);
}

// Each of two tied streams writes what the other holds before it takes text,
// so that both keep program order in one file.
TEST_F(OutputTest, TiedStreamsKeepProgramOrder) {
  Output& a = stream(true);
  Output& b = stream(true, &a);
  a.tied = &b;
  std::string expected;
  for (int i = 0; i < 9000; ++i) {
    // Runs of lines on one stream, then on the other: short runs first,
    // then runs of more than a buffer.
    Output& out = (i < 1000 ? i / 7 : i / 2500) % 2 ? a : b;
    std::string line = (&out == &a ? "report " : "trace ") + std::to_string(i) + std::string(i % 50, '-');
    out << line << eol;
    expected += line + "\n";
  }
  a.flush();
  b.flush();
  EXPECT_EQ(disk_.bytes, ended(expected));
}

// --- What reaches the disk when writes fall short or fail.

struct WriteCase {
  const char* title;
  bool batched;
  std::vector<Step> script;
  bool repeat;
  std::size_t expected;  // bytes of the text on the disk; all of it when npos
  bool lost;             // the stream tells that text was lost
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.title; }

class Writes : public OutputTest, public testing::WithParamInterface<WriteCase> {};

const std::string kText = lines_of(7);  // lines of 9, 10, 11 ... 16 bytes (with LF)
constexpr std::size_t kLine0 = 8 + platform::kLineEnd.size(), kLine1 = 9 + platform::kLineEnd.size();
constexpr std::size_t kAll = std::string::npos;

// The disk holds an exact prefix of the text: all of it, or what was written
// before the first failure and nothing from behind it.
TEST_P(Writes, DiskHoldsAnExactPrefix) {
  const WriteCase& c = GetParam();
#ifdef _WIN32
  if (std::string(c.title).starts_with("eagain"))
    GTEST_SKIP() << "the streams block on Windows: no write says EAGAIN";
#endif
  ASSERT_EQ(kText.size(), 80 + 7 * platform::kLineEnd.size());
  disk_.script = c.script;
  disk_.repeat = c.repeat;
  Output& out = stream(c.batched);
  EXPECT_EQ(write_all(out, kText), !c.lost);
  EXPECT_EQ(out.failed, c.lost);
  EXPECT_EQ(disk_.bytes, kText.substr(0, c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Output, Writes,
    testing::ValuesIn(std::vector<WriteCase>{
        {"one_byte_at_a_time", false, {take(1)}, true, kAll, false},
        {"one_byte_at_a_time_batched", true, {take(1)}, true, kAll, false},
        {"eintr_between_short_writes",
         false,
         {take(3), fail(EINTR), fail(EINTR), take(2), fail(EINTR)},
         false,
         kAll,
         false},
        {"eintr_batched", true, {fail(EINTR), take(10), fail(EINTR)}, false, kAll, false},
        {"eagain_is_waited_out",
         false,
         {fail(EAGAIN), fail(EAGAIN), take(4), fail(EWOULDBLOCK)},
         false,
         kAll,
         false},
        {"eagain_batched", true, {take(40), fail(EAGAIN), take(1), fail(EAGAIN)}, false, kAll, false},
        // The disk is full once, on the third line; later lines would fit
        // but must not follow the hole.
        {"enospc_once_on_line_3", false, {take(99), take(99), fail(ENOSPC)}, false, kLine0 + kLine1, true},
        // A torn line must not merge with the next one.
        {"short_then_enospc", false, {take(99), take(5), fail(ENOSPC)}, false, kLine0 + 5, true},
        {"short_then_enospc_batched", true, {take(30), fail(ENOSPC)}, false, 30, true},
        {"no_progress", false, {take(99), take(0)}, false, kLine0, true},
        {"eio_at_once", true, {fail(EIO)}, false, 0, true},
    }),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.title); });

// A failure at each write of a long report, on a terminal and batched: the
// disk holds exactly the writes before it, and the stream tells of it.
TEST_F(OutputTest, FailureAtEachWriteLeavesTheWritesBefore) {
  for (bool batched : {false, true}) {
    const std::string text = lines_of(batched ? 12000 : 40);
    disk_ = {};
    ASSERT_TRUE(write_all(stream(batched), text));
    const std::size_t writes = disk_.calls;
    ASSERT_EQ(writes, batched ? (text.size() + Output::kBufferSize - 1) / Output::kBufferSize : 40u);
    for (std::size_t failing = 0; failing < writes; ++failing) {
      SCOPED_TRACE(testing::Message()
                   << (batched ? "batched" : "terminal") << ", write " << failing << " fails");
      // Every write before the failing one is whole: a terminal writes
      // lines, a batched stream full buffers.
      std::size_t before = 0;
      for (std::size_t i = 0; i < failing; ++i)
        before = batched ? before + Output::kBufferSize : text.find('\n', before) + 1;
      disk_ = {};
      disk_.script.assign(failing, take(kAll));
      disk_.script.push_back(fail(ENOSPC));
      Output& out = stream(batched);
      EXPECT_FALSE(write_all(out, text));
      EXPECT_TRUE(out.failed);
      EXPECT_EQ(disk_.bytes, text.substr(0, before));
      EXPECT_EQ(disk_.calls, failing + 1) << "wrote again after the failure";
    }
  }
}

// --- Closing.

TEST_F(OutputTest, AnErrorFromCloseIsALostReport) {
#ifdef EDQUOT
  for (int error : {EIO, ENOSPC, EDQUOT}) {
#else
  for (int error : {EIO, ENOSPC}) {
#endif
    disk_ = {};
    disk_.close_error = error;
    Output& out = stream(true);
    out << "ONE.. 1" << eol;
    EXPECT_FALSE(out.close()) << error;
    EXPECT_EQ(disk_.bytes, ended("ONE.. 1\n"));  // written before the close
  }
}

// A descriptor that was never open (the program started with it closed)
// loses nothing when nothing was written to it.
TEST_F(OutputTest, NothingWrittenToANeverOpenedDescriptorIsNoLoss) {
  disk_.close_error = EBADF;
  EXPECT_TRUE(stream(true).close());
  Output& out = stream(true);
  disk_.script = {fail(EBADF)};
  out << "ONE.. 1" << eol;
  EXPECT_FALSE(out.close());
}

}  // namespace
