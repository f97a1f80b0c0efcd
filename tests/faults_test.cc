// Faults around the run: the report cannot be written, the reader of a pipe
// has gone, the heap runs out.  The real program runs on real files; both
// streams are compared byte for byte, with the exit status.  Files that
// cannot be read or are directories are end-to-end cases (e2e_test.cc).

#ifdef _WIN32

#include <gtest/gtest.h>

// These faults are made with what only POSIX systems offer; on Windows each
// test says which it lacks.
namespace {

constexpr const char* kNoDevFull = "needs /dev/full and a closed standard output in a forked child (POSIX)";
constexpr const char* kNoAddressLimit = "needs an address-space limit, RLIMIT_AS (POSIX)";

TEST(ReportLost, MessageAndStatus) { GTEST_SKIP() << kNoDevFull; }
TEST(ReportLost, NothingToWriteIsNoFailure) { GTEST_SKIP() << kNoDevFull; }
TEST(ReportLost, ControlWithAFile) { GTEST_SKIP() << "the control of the /dev/full cases: " << kNoDevFull; }
TEST(ReportLost, PipeWithoutReaderEndsBySigpipe) { GTEST_SKIP() << "needs SIGPIPE (POSIX)"; }
TEST(SlowReader, NonBlockingPipeGetsTheWholeReport) {
  GTEST_SKIP() << "needs a non-blocking pipe of a set size, O_NONBLOCK and F_SETPIPE_SZ (POSIX)";
}
TEST(ReportLost, FileSizeLimitLeavesAnExactPrefix) {
  GTEST_SKIP() << "needs a file-size limit, RLIMIT_FSIZE (POSIX)";
}
TEST(OutOfMemory, MessageAndStatus4) { GTEST_SKIP() << kNoAddressLimit; }
TEST(OutOfMemory, WhileReadingTheAreaList) { GTEST_SKIP() << kNoAddressLimit; }
TEST(ThreadMargin, ThreadsNeedAtMostTheirMarginMoreThanInOrder) { GTEST_SKIP() << kNoAddressLimit; }

}  // namespace

#else

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tally/chunk_threads.h"
#include "tests/run_tool.h"

// AddressSanitizer and ThreadSanitizer reserve terabytes of address space
// for their shadow memory: no address-space limit lets them start.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MTALLY_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MTALLY_UNDER_ASAN 1
#endif
#endif
#ifndef MTALLY_UNDER_ASAN
#define MTALLY_UNDER_ASAN 0
#endif
// The sweeps from a few MiB up want a plain build: a sanitizer's runtime
// needs address space of its own, and below that cannot start the program.
#if MTALLY_UNDER_ASAN
#define MTALLY_PLAIN_BUILD 0
#elif defined(__has_feature)
#if __has_feature(undefined_behavior_sanitizer)
#define MTALLY_PLAIN_BUILD 0
#endif
#endif
#ifndef MTALLY_PLAIN_BUILD
#define MTALLY_PLAIN_BUILD 1
#endif

namespace {

const std::string kLog =
    "12:00 Tossing packet 5c21e0a1.pkt\n"
    "12:00 3 new messages in FIDO.SYSOP\n"
    "12:00 2 new messages in RU.LINUX\n";
const std::string kReport = "FIDO.SYSOP.. 3\nRU.LINUX.... 2\n";
const std::string kTotal = "\nTotal 5 messages in 2 areas\n";

// How the child's standard output is set up.
enum class Stdout {
  kFile,          // a fresh file, read back afterwards
  kDevFull,       // /dev/full: every write fails with ENOSPC
  kClosed,        // no descriptor 1 at all
  kPipeNoReader,  // a pipe whose reading end is already closed
  kSlowPipe       // a small non-blocking pipe whose reader stalls, then drains slowly
};

// Limits of the child's resources; RLIM_INFINITY leaves one as it is.
struct Limits {
  rlim_t address_space = RLIM_INFINITY;
  rlim_t file_size = RLIM_INFINITY;  // SIGXFSZ ignored: writes behind it fail with EFBIG
  int cpus = 0;                      // when set, the child runs on the first that many CPUs it may use
};

// What the reader of a kSlowPipe gets: nothing for a while, so that the
// pipe fills, then everything in small reads.
std::string read_slowly(int fd) {
  std::string all;
  usleep(200 * 1000);
  char chunk[512];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    all.append(chunk, static_cast<std::size_t>(n));
    usleep(100);
  }
  return all;
}

struct ChildRun {
  std::string out;
  std::string err;
  bool exited = false;
  int status = -1;  // exit status when exited
  int signal = 0;   // the signal that ended it otherwise
};

// Runs the program with ARGS in DIR, standard input from /dev/null, standard
// error to a file, standard output as HOW says, under LIMITS.  SIGPIPE has its default action in the child,
// as under a shell.  With WRAPPED, the command of MTALLY_WRAPPER goes in front;
// the emulator of a cross build always does.
ChildRun run_child(const std::vector<std::string>& args, const std::string& dir, Stdout how,
                   const Limits& limits = {}, bool wrapped = true) {
  TempDir capture;
  const std::string out_path = capture.path() + "/out", err_path = capture.path() + "/err";
  std::vector<std::string> command = wrapped ? tool_command(MTALLY_BINARY) : launch_command(MTALLY_BINARY);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  if (how == Stdout::kPipeNoReader) {
    if (pipe(pipe_fds) != 0) ADD_FAILURE() << "pipe failed";
    close(pipe_fds[0]);  // nobody will ever read
  }
  if (how == Stdout::kSlowPipe) {
    if (pipe(pipe_fds) != 0 || fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK) != 0 ||
        fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096) < 0)
      ADD_FAILURE() << "non-blocking pipe failed";
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.c_str()) != 0) _exit(120);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    switch (how) {
      case Stdout::kFile:
        dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        break;
      case Stdout::kDevFull:
        dup2(open("/dev/full", O_WRONLY), 1);
        break;
      case Stdout::kClosed:
        close(1);
        break;
      case Stdout::kPipeNoReader:
      case Stdout::kSlowPipe:
        dup2(pipe_fds[1], 1);
        break;
    }
    closefrom(3);
    for (auto [resource, value] :
         {std::pair{RLIMIT_AS, limits.address_space}, std::pair{RLIMIT_FSIZE, limits.file_size}}) {
      struct rlimit limit = {value, value};
      if (value != RLIM_INFINITY && setrlimit(resource, &limit) != 0) _exit(121);
    }
    if (limits.file_size != RLIM_INFINITY) signal(SIGXFSZ, SIG_IGN);
    if (limits.cpus > 0) {
      cpu_set_t all, first;
      CPU_ZERO(&first);
      if (sched_getaffinity(0, sizeof all, &all) != 0) _exit(123);
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < limits.cpus; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
          CPU_SET(cpu, &first);
          ++taken;
        }
      if (sched_setaffinity(0, sizeof first, &first) != 0) _exit(123);
    }
    execvp(argv[0], argv.data());
    _exit(122);
  }
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  ChildRun run;
  if (how == Stdout::kSlowPipe) {
    run.out = read_slowly(pipe_fds[0]);
    close(pipe_fds[0]);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
  }
  run.exited = WIFEXITED(wstatus);
  if (run.exited)
    run.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    run.signal = WTERMSIG(wstatus);
  if (how != Stdout::kSlowPipe) run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

// --- The report cannot be written -------------------------------------

struct WriteCase {
  const char* title;
  Stdout how;
  std::vector<std::string> args;
  int status;
  std::string err;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.title; }

class ReportLost : public testing::TestWithParam<WriteCase> {};

// Whatever the report stream is, the run ends with a message and status 4
// once a report line has been lost.
TEST_P(ReportLost, MessageAndStatus) {
  const WriteCase& c = GetParam();
  TempDir dir;
  dir.write("mail.log", kLog);
  dir.write("areas.txt", "RU.LINUX\nNET.HARDWARE\n");
  dir.write("empty.log", "");
  ChildRun run = run_child(c.args, dir.path(), c.how);
  ASSERT_TRUE(run.exited) << "killed by signal " << run.signal;
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.err, c.err);
}

const std::string kLost = "Unable to write the report\n";

INSTANTIATE_TEST_SUITE_P(Faults, ReportLost,
                         testing::ValuesIn(std::vector<WriteCase>{
                             {"dev_full", Stdout::kDevFull, {"mail.log"}, 4, kLost},
                             {"dev_full_total", Stdout::kDevFull, {"mail.log", "-t", "-r"}, 4, kLost},
                             {"dev_full_area_list", Stdout::kDevFull, {"-aareas.txt", "mail.log"}, 4, kLost},
                             // The traces still arrive in order; the message comes last.
                             {"dev_full_traces",
                              Stdout::kDevFull,
                              {"-D", "-aareas.txt", "mail.log"},
                              4,
                              "Reading areas.txt\n"
                              "add_entry(RU.LINUX,0)\nNew list\n"
                              "add_entry(NET.HARDWARE,0)\nNew entry 0\n"
                              "Analyzing mail.log\nstarting scan\n"
                              "add_entry(FIDO.SYSOP,3)\nNot added\n"
                              "add_entry(RU.LINUX,2)\nOld entry 0+2\n"
                              "scan done, found 2 entries\n"
                              "Deleting RU.LINUX\nDeleting NET.HARDWARE\n" +
                                  kLost},
                             // Only the total line: the empty line and the total are lost too.
                             {"dev_full_only_total", Stdout::kDevFull, {"empty.log", "-t"}, 4, kLost},
                             {"closed_stdout", Stdout::kClosed, {"mail.log"}, 4, kLost},
                             {"closed_stdout_total", Stdout::kClosed, {"-t", "mail.log"}, 4, kLost},
                             // The log's own failure is told first, then the lost report.
                             {"dev_full_unreadable_log",
                              Stdout::kDevFull,
                              {"/proc/self/mem", "-t"},
                              4,
                              "Unable to read /proc/self/mem\n" + kLost},
                         }),
                         [](const testing::TestParamInfo<WriteCase>& info) {
                           return std::string(info.param.title);
                         });

// A report of no lines loses nothing: the run still succeeds.
TEST(ReportLost, NothingToWriteIsNoFailure) {
  TempDir dir;
  dir.write("empty.log", "12:00 nothing counted here\n");
  for (Stdout how : {Stdout::kDevFull, Stdout::kClosed}) {
    ChildRun run = run_child({"empty.log"}, dir.path(), how);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
  }
}

// The same runs with a real file as standard output succeed: what makes the
// cases above fail is the report stream alone.
TEST(ReportLost, ControlWithAFile) {
  TempDir dir;
  dir.write("mail.log", kLog);
  ChildRun run = run_child({"mail.log", "-t"}, dir.path(), Stdout::kFile);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kReport + kTotal);
  EXPECT_EQ(run.err, "");
}

// `mtally log | head -1` with the reader gone: the usual Unix end by
// SIGPIPE, with no message of its own.
TEST(ReportLost, PipeWithoutReaderEndsBySigpipe) {
  TempDir dir;
  dir.write("mail.log", kLog);
  for (std::vector<std::string> args :
       {std::vector<std::string>{"mail.log"}, std::vector<std::string>{"mail.log", "-D", "-t"}}) {
    ChildRun run = run_child(args, dir.path(), Stdout::kPipeNoReader, {}, false);
    EXPECT_FALSE(run.exited) << "status " << run.status << ", stderr: " << run.err;
    EXPECT_EQ(run.signal, SIGPIPE);
    // With -D the traces before the first report line are written; nothing
    // follows them.
    EXPECT_EQ(run.err, args.size() == 1 ? ""
                                        : "Analyzing mail.log\nstarting scan\n"
                                          "add_entry(FIDO.SYSOP,3)\nNew list\n"
                                          "add_entry(RU.LINUX,2)\nNew entry 2\n"
                                          "scan done, found 2 entries\n");
  }
}

// --- The report stream is slow or cut short --------------------------------

// A log of AREAS counted lines, each naming a new area, and its report with
// the total: more than one pipe and one output buffer of text for a few
// thousand areas.
std::pair<std::string, std::string> distinct_areas(int areas) {
  std::string log, report;
  char name[16];
  for (int i = 0; i < areas; ++i) {
    std::snprintf(name, sizeof name, "AREA.%05d", i);
    log += "12:00 1 new messages in " + std::string(name) + "\n";
    report += std::string(name) + ".. 1\n";
  }
  report += "\nTotal " + std::to_string(areas) + " messages in " + std::to_string(areas) + " areas\n";
  return {log, report};
}

// `mtally log | slow-reader` on a non-blocking pipe: the program waits for
// room instead of giving up, and the whole report arrives.
TEST(SlowReader, NonBlockingPipeGetsTheWholeReport) {
  TempDir dir;
  auto [log, report] = distinct_areas(8000);
  ASSERT_GT(report.size(), 100000u);
  dir.write("big.log", log);
  ChildRun run = run_child({"big.log", "-t"}, dir.path(), Stdout::kSlowPipe);
  ASSERT_TRUE(run.exited) << "killed by signal " << run.signal;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.size(), report.size());
  EXPECT_TRUE(run.out == report) << "the report differs";
}

// A file-size limit cuts the report at a given byte: a short write, then
// EFBIG.  The file holds exactly the bytes before the limit, never a torn
// line followed by more; the run ends with the message (cut by the same
// limit) and status 4.  At the report's own size nothing is lost.
TEST(ReportLost, FileSizeLimitLeavesAnExactPrefix) {
  TempDir dir;
  auto [log, report] = distinct_areas(6000);
  dir.write("big.log", log);
  const rlim_t size = report.size();
  for (rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{14}, rlim_t{15}, rlim_t{16}, rlim_t{27}, rlim_t{4096},
                       rlim_t{65535}, rlim_t{65536}, rlim_t{65537}, size - 1, size}) {
    SCOPED_TRACE(testing::Message() << "limit " << limit << " of " << size);
    ChildRun run = run_child({"big.log", "-t"}, dir.path(), Stdout::kFile, {.file_size = limit}, false);
    ASSERT_TRUE(run.exited) << "killed by signal " << run.signal;
    EXPECT_EQ(run.out, report.substr(0, limit));
    EXPECT_EQ(run.status, limit < size ? 4 : 0);
    EXPECT_EQ(run.err, limit < size ? kLost.substr(0, limit) : "");
  }
}

// --- Out of memory --------------------------------------------------------

// A log of many distinct areas with long names: its tally takes far more
// than the limit below, while the program itself starts well within it.
std::string many_areas_log(int areas) {
  std::string log;
  const std::string long_name(400, 'N');
  log.reserve(static_cast<std::size_t>(areas) * 440);
  char number[16];
  for (int i = 0; i < areas; ++i) {
    std::snprintf(number, sizeof number, "%08d", i);
    log += "12:00 1 new messages in ";
    log += long_name;
    log += number;
    log += '\n';
  }
  return log;
}

constexpr rlim_t kAddressLimit = 24u << 20;
constexpr const char* kEmulatorNeedsMore =
    "the emulator needs far more address space than the limit (qemu-user about 512 MiB)";

TEST(OutOfMemory, MessageAndStatus4) {
  if (MTALLY_UNDER_ASAN) GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
  if (under_emulator()) GTEST_SKIP() << kEmulatorNeedsMore;
  TempDir dir;
  dir.write("small.log", kLog);
  dir.write("huge.log", many_areas_log(100000));  // about 41 MiB of names
  // Control: under the same limit a small log is reported as usual.
  ChildRun small =
      run_child({"small.log", "-t"}, dir.path(), Stdout::kFile, {.address_space = kAddressLimit}, false);
  ASSERT_TRUE(small.exited) << "killed by signal " << small.signal;
  ASSERT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(small.out, kReport + kTotal);

  for (std::vector<std::string> args :
       {std::vector<std::string>{"huge.log"}, std::vector<std::string>{"-t", "-r", "huge.log"}}) {
    ChildRun run = run_child(args, dir.path(), Stdout::kFile, {.address_space = kAddressLimit}, false);
    ASSERT_TRUE(run.exited) << "killed by signal " << run.signal << ", stderr: " << run.err;
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.err, "Out of memory\n");
    EXPECT_EQ(run.out, "");  // the heap ran out during the scan, before the report
  }
}

TEST(OutOfMemory, WhileReadingTheAreaList) {
  if (MTALLY_UNDER_ASAN) GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
  if (under_emulator()) GTEST_SKIP() << kEmulatorNeedsMore;
  TempDir dir;
  std::string areas;
  for (char c : many_areas_log(100000))
    if (c != ' ') areas += c;  // one long word per line
  dir.write("areas.txt", areas);
  ChildRun run = run_child({"-aareas.txt", "nosuch.log"}, dir.path(), Stdout::kFile,
                           {.address_space = kAddressLimit}, false);
  ASSERT_TRUE(run.exited) << "killed by signal " << run.signal << ", stderr: " << run.err;
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.err, "Out of memory\n");  // and the log was never opened
  EXPECT_EQ(run.out, "");
}

// How many CPUs this process may run on.
int usable_cpu_count() {
  cpu_set_t cpus;
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

// The threads of the parallel scan need at most kThreadMemory each more
// than the reading in order, whatever the log, by design: under every
// address-space limit at least that much per thread above the least on
// which one CPU reports, the run on N CPUs gives the exact report.  Under a
// lower limit it gives the report or "Out of memory" with status 4, and
// nothing else; and the report wherever one CPU gives it, as the list's
// growth that the threads' memory leaves no room for is left to the
// reading in order.  The limits are swept in 256 KiB steps from 1 MiB
// below the one-CPU threshold to 1 MiB above the margin.
struct MarginCase {
  const char* title;
  std::string (*log)();
  bool area_list;  // -aareas.txt, a list of the log's 100,000 names
  int cpus;        // 0: all this process may use
};

void PrintTo(const MarginCase& c, std::ostream* os) { *os << c.title; }

std::string names_log(int names, std::size_t size) {
  std::string log;
  char line[64];
  for (int i = 0; i < names || log.size() < size; ++i) {
    std::snprintf(line, sizeof line, "12:00 1 new messages in AREA.%d\n", i % names);
    log += line;
  }
  return log;
}

// 200 busy areas over 40 MiB: the chunks count the whole file.
std::string busy_areas_log() {
  std::string log = "12:00 Tossing packet 5c21e0a1.pkt\n";
  char line[64];
  for (int i = 0; log.size() < (std::size_t{40} << 20); ++i) {
    std::snprintf(line, sizeof line, "12:00 %d new messages in AREA.NUMBER.%03d\n", i % 7 + 1, i % 200);
    log += line;
  }
  return log;
}
std::string names_100000_log() { return names_log(100000, std::size_t{33} << 20); }
std::string names_1000000_log() { return names_log(1000000, 0); }

class ThreadMargin : public testing::TestWithParam<MarginCase> {};

TEST_P(ThreadMargin, ThreadsNeedAtMostTheirMarginMoreThanInOrder) {
  if (!MTALLY_PLAIN_BUILD) GTEST_SKIP() << "a sanitizer's runtime takes address space of its own";
  if (under_emulator()) GTEST_SKIP() << kEmulatorNeedsMore;
  if (std::getenv("MTALLY_WRAPPER"))
    GTEST_SKIP() << "the sweep runs the program itself, not the wrapper: the plain builds run it";
  const MarginCase& c = GetParam();
  const int cpus = c.cpus ? c.cpus : usable_cpu_count();
  if (usable_cpu_count() < cpus || cpus < 2) GTEST_SKIP() << "fewer CPUs here than " << cpus;
  TempDir dir;
  const std::string log = c.log();
  dir.write("big.log", log);
  std::vector<std::string> args = {"big.log"};
  if (c.area_list) {
    std::string areas;
    for (int i = 0; i < 100000; ++i) areas += "AREA." + std::to_string(i) + "\n";
    dir.write("areas.txt", areas);
    args.push_back("-aareas.txt");
  }
  const ChildRun unlimited = run_child(args, dir.path(), Stdout::kFile, {}, false);
  ASSERT_EQ(unlimited.status, 0) << unlimited.err;
  ASSERT_FALSE(unlimited.out.empty());

  constexpr rlim_t kStep = 256 << 10, kMiB = 1 << 20;
  auto in_order = [&](rlim_t limit) {
    return run_child(args, dir.path(), Stdout::kFile, {.address_space = limit, .cpus = 1}, false);
  };
  auto in_order_reports = [&](rlim_t limit) {
    const ChildRun run = in_order(limit);
    return run.status == 0 && run.out == unlimited.out;
  };
  // The least limit, to a step, on which one CPU reports.
  rlim_t fails = 2 * kMiB, reports = 1024 * kMiB;
  ASSERT_FALSE(in_order_reports(fails));
  ASSERT_TRUE(in_order_reports(reports));
  while (reports - fails > kStep) {
    const rlim_t mid = (fails + reports) / 2 / kStep * kStep;
    (in_order_reports(mid) ? reports : fails) = mid;
  }
  const unsigned threads = scan_threads(static_cast<std::int64_t>(log.size()), static_cast<unsigned>(cpus));
  const rlim_t margin = threads * kThreadMemory;
  for (rlim_t limit = reports - kMiB; limit <= reports + margin + kMiB; limit += kStep) {
    SCOPED_TRACE(testing::Message() << "address space " << limit / 1024 << " KiB, one CPU reports from "
                                    << reports / 1024 << " KiB, " << threads << " threads");
    const ChildRun run =
        run_child(args, dir.path(), Stdout::kFile, {.address_space = limit, .cpus = cpus}, false);
    ASSERT_TRUE(run.exited) << "killed by signal " << run.signal << ", stderr: " << run.err;
    if (limit >= reports + margin || run.status == 0) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(run.out == unlimited.out) << "the report differs";
    } else if (run.status == 4) {
      EXPECT_EQ(run.err, "Out of memory\n");
      EXPECT_EQ(run.out, unlimited.out.substr(0, run.out.size())) << "not a prefix of the report";
      EXPECT_FALSE(in_order_reports(limit)) << "one CPU reports under this limit";
    } else {
      // Too little to start the program at all: the same on one CPU.
      const ChildRun one = in_order(limit);
      EXPECT_EQ(run.status, one.status) << run.err;
      EXPECT_EQ(run.err, one.err);
      EXPECT_NE(run.status, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Logs, ThreadMargin,
                         testing::Values(MarginCase{"busy_areas_2_cpus", busy_areas_log, false, 2},
                                         MarginCase{"busy_areas_4_cpus", busy_areas_log, false, 4},
                                         MarginCase{"busy_areas_all_cpus", busy_areas_log, false, 0},
                                         MarginCase{"names_100000_2_cpus", names_100000_log, false, 2},
                                         MarginCase{"names_100000_4_cpus", names_100000_log, false, 4},
                                         MarginCase{"names_100000_all_cpus", names_100000_log, false, 0},
                                         MarginCase{"names_1000000_all_cpus", names_1000000_log, false, 0},
                                         MarginCase{"area_list_100000_2_cpus", names_100000_log, true, 2},
                                         MarginCase{"area_list_100000_all_cpus", names_100000_log, true, 0}),
                         [](const testing::TestParamInfo<MarginCase>& info) {
                           return std::string(info.param.title);
                         });

}  // namespace

#endif  // _WIN32
