// End-to-end: the real program on real files, exact bytes of both streams,
// of both streams into one file, and the exit status.

#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tests/per_edition.h"
#include "tests/run_tool.h"

namespace {

// The editions differ in one letter here. The banner stands before the usage text alone; the
// refusal of an unknown option goes without it.
const std::string kBanner = MTALLY_16BIT ? "MTallyd v0.2" : "MTallyp v0.2";
// Begins with LF CR, the one newline that ended() leaves as it is.
const std::string kUsage = "\n\rUsage: mtally logfile [-aArealist] [-t] [-r] [-D]";
const std::string kUsageWithBanner = kBanner + kUsage + "\n";

// The newline behind ARG and the one that begins kUsage stand side by side, which gives an empty
// line. On Windows the first becomes CR LF and the second stays a bare LF.
std::string invalid(const std::string& arg) { return "Invalid argument " + arg + "\n" + kUsage + "\n"; }

// Takes the size because a string built from the pointer alone would stop at the first zero byte.
// The size has to be counted by hand: in zero_byte_hides_what_follows the lines take 27 and 31
// bytes, 58 together.
std::string bytes(const char* text, std::size_t size) { return std::string(text, size); }

// The file's offsets are the process's own addresses, and nothing is mapped at address 0, so the
// open succeeds and the first read fails.
const std::string kMem = "/proc/self/mem";

// The expected bytes of a stream, written with LF, as this system's
// programs end their lines: on Windows CR LF.  The LF CR that begins the
// usage text is no line end and stays.
std::string ended(const std::string& text) {
#ifdef _WIN32
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // For a newline that ends TEXT, i + 1 equals size(); compare accepts that position and finds
    // an empty rest, which does not match, so the newline is turned into CR LF like the others.
    const bool usage = text[i] == '\n' && text.compare(i + 1, 6, "\rUsage") == 0;
    out += text[i] == '\n' && !usage ? std::string("\r\n") : std::string(1, text[i]);
  }
  return out;
#else
  return text;
#endif
}

// The rows of kCases fill this by position, so a new field belongs at the end and needs a default,
// as BOTH has, or the rows have to change with it.
struct Case {
  const char* title;
  char only;  // 'p' or 'd' for one edition, 0 for both (per_edition() where they differ)
  // Made in the order given, so a directory must come before a file in it. The content given for a
  // directory is ignored.
  std::vector<std::pair<std::string, std::string>> files;  // a name ending in '/' is a directory
  std::vector<std::string> args;
  // In the table 0 is a finished report, 1 a log that cannot be opened or read, 2 a refused
  // command line, and 3 an area list that cannot be opened or read or that names no area.
  int status;
  std::string out;
  std::string err;
  std::string both = "";  // needed when both streams carry text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.title; }

class EndToEnd : public testing::TestWithParam<Case> {};

// Lays out the case's files, runs the program on them and compares the two streams apart, then the
// one file that takes both. The exit status has to be the same either way.
TEST_P(EndToEnd, ExactStreamsAndStatus) {
  const Case& c = GetParam();
#ifdef _WIN32
  // Looks for the path anywhere in an argument, since it also comes joined to its option, as in
  // "-a/proc/self/mem". GTEST_SKIP returns from the test, so nothing below runs for such a case.
  for (const std::string& arg : c.args)
    if (arg.find(kMem) != std::string::npos)
      GTEST_SKIP() << "Windows has no file that opens and then fails to read (" << kMem << ")";
#endif
  // A new directory for each case, so that no case finds the files of another: missing_log and its
  // like rely on their names not being there.
  TempDir dir;
  for (const auto& [name, content] : c.files) {
    // back() needs a character to look at, so a file's name in a case must not be empty.
    if (name.back() == '/')
      ASSERT_TRUE(std::filesystem::create_directory(dir.path() + "/" + name));
    else
      dir.write(name, content);
  }
  // The arguments name files relative to the directory that was just filled, so the run is given
  // the same one.
  ToolRun run = run_tool(MTALLY_BINARY, c.args, dir.path());
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, ended(c.out));
  EXPECT_EQ(run.err, ended(c.err));
  std::string both = c.both;
  // With one stream empty the joined text is simply the other one, so the order of the sum below
  // does not matter. With text in both, the order in the file is part of what is tested and cannot
  // be worked out from the two, so a case that leaves it out fails here.
  if (both.empty()) {
    ASSERT_TRUE(c.out.empty() || c.err.empty()) << "the case must give its combined output";
    both = c.err + c.out;
  }
  EXPECT_EQ(run.both, ended(both));
  EXPECT_EQ(run.both_status, c.status);
}

// OTHER does not occur in kSmallLog, so a report made with this list has to show it with a count
// of 0.
const std::string kAreas = "LISTED\nOTHER\n";
// One line without the phrase, one listed area, one unlisted area with messages and one unlisted
// area with a count of 0. With kAreas as the list the last two part ways: UNLISTED is not added,
// while ZERO gets an entry.
const std::string kSmallLog =
    "12:00 Tossing packet 5c21e0a1.pkt\n"
    "12:00 3 new messages in LISTED\n"
    "12:00 2 new messages in UNLISTED\n"
    "12:00 0 new messages in ZERO\n";
// Names are filled with dots to the longest name plus two: UNLISTED has 8 letters, so the width is
// 10 and LISTED gets 4 dots. ZERO is reported although its count is 0.
const std::string kSmallReport = "LISTED.... 3\nUNLISTED.. 2\nZERO...... 0\n";

// With -D: the traces up to the end of the scan, the report, then the
// traces of the list's release, in that order in one file.
const std::string kTracesBefore =
    "Reading areas\n"
    "add_entry(LISTED,0)\nNew list\n"
    "add_entry(OTHER,0)\nNew entry 0\n"
    "Analyzing mail.log\n"
    "starting scan\n"
    "add_entry(LISTED,3)\nOld entry 0+3\n"
    "add_entry(UNLISTED,2)\nNot added\n"
    "add_entry(ZERO,0)\nNew entry 0\n"
    "scan done, found 3 entries\n";
// The list's areas come first, in list order, then what the log added. UNLISTED is missing, so
// LISTED is the longest name and the width falls to 6 + 2 = 8; its 2 messages are missing from the
// total as well.
const std::string kTracedReport = "LISTED.. 3\nOTHER... 0\nZERO.... 0\n\nTotal 3 messages in 3 areas\n";
// Kept apart from kTracesBefore because the report stands between the two when both streams go to
// one file. On the error stream alone they follow each other directly.
const std::string kTracesAfter = "Deleting LISTED\nDeleting OTHER\nDeleting ZERO\n";

// Fills a line up to a wanted length: in long_lines_are_pieces "12:00 3 new messages in EXACT" has
// 29 bytes, and 481 blanks bring it to 510, which leaves the newline to the next piece.
std::string spaces(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
// The letter occurs nowhere in the phrase, so the filling cannot form a part of it. In
// long_lines_are_pieces 8 + 502 bytes make up the first piece of 510, so "xxxxxx42" begins the
// second and its seventh byte is the 4.
std::string filler(int n) { return std::string(static_cast<std::size_t>(n), 'b'); }

// The rows copy the strings above while the program starts up. Within one source file such
// constants are set up from top to bottom, so those strings have to stay above the table; moved
// below it, they would be read before they exist.
const std::vector<Case> kCases = {
    // The command line.
    {"no_arguments", 0, {}, {}, 2, "", kUsageWithBanner},
    {"help", 0, {}, {"-?"}, 2, "", kUsageWithBanner},
    {"help_h", 0, {}, {"-h"}, 2, "", kUsageWithBanner},
    {"help_word", 0, {}, {"-Help"}, 2, "", kUsageWithBanner},
    {"help_behind_name", 0, {}, {"mail.log", "-H"}, 2, "", kUsageWithBanner},
    {"lower_d_is_invalid", 0, {}, {"-d", "mail.log"}, 2, "", invalid("-d")},
    {"invalid_x", 0, {}, {"mail.log", "-xyz"}, 2, "", invalid("-xyz")},
    {"double_dash", 0, {}, {"--"}, 2, "", invalid("--")},
    {"lone_dash", 0, {}, {"-"}, 2, "", invalid("-")},
    {"first_refusal_decides_invalid", 0, {}, {"-x", "-h"}, 2, "", invalid("-x")},
    {"first_refusal_decides_help", 0, {}, {"-h", "-x"}, 2, "", kUsageWithBanner},
    {"area_option_without_name",
     0,
     {{"areas", kAreas}},
     {"-a", "areas", "mail.log"},
     2,
     "",
     kUsageWithBanner},
    {"two_area_options", 0, {{"areas", kAreas}}, {"-aareas", "-Aareas", "x.log"}, 2, "", kUsageWithBanner},
    {"two_log_names", 0, {{"a.log", kSmallLog}}, {"a.log", "-t", "b.log"}, 2, "", kUsageWithBanner},
    {"two_empty_names", 0, {}, {"", ""}, 2, "", kUsageWithBanner},
    {"options_without_log_name", 0, {}, {"-t", "-D"}, 2, "", kUsageWithBanner},
    {"missing_log", 0, {}, {"nosuch.log", "-t"}, 1, "", "Unable to open nosuch.log\n"},
    {"empty_name_is_the_log_name", 0, {}, {""}, 1, "", "Unable to open \n"},
    {"slash_t_is_a_name", 0, {}, {"/t"}, 1, "", "Unable to open /t\n"},
    {"directory_as_log", 0, {{"logs/", ""}}, {"logs"}, 1, "", "Unable to open logs\n"},
    {"option_by_second_character",
     0,
     {{"mail.log", kSmallLog}},
     {"-total", "mail.log", "-tr"},
     0,
     kSmallReport + "\nTotal 5 messages in 3 areas\n",
     ""},
    {"name_between_options",
     0,
     {{"mail.log", kSmallLog}},
     {"-R", "mail.log", "-T"},
     0,
     "        3 LISTED\n        2 UNLISTED\n        0 ZERO\n\nTotal 5 messages in 3 areas\n",
     ""},

    // The area list.
    {"area_list",
     0,
     {{"areas", kAreas}, {"mail.log", kSmallLog}},
     {"-Aareas", "mail.log", "-t"},
     0,
     "LISTED.. 3\nOTHER... 0\nZERO.... 0\n\nTotal 3 messages in 3 areas\n",
     ""},
    {"area_list_widens_pad_without_counts",
     0,
     {{"areas", "A\nA.VERY.LONG.AREA\n"}, {"mail.log", "12:00 4 new messages in A\n"}},
     {"mail.log", "-aareas"},
     0,
     "A................. 4\nA.VERY.LONG.AREA.. 0\n",
     ""},
    {"area_list_missing_log_never_opened",
     0,
     {},
     {"-D", "-amissing", "nosuch.log"},
     3,
     "",
     "Reading missing\nUnable to open missing\n"},
    {"area_list_empty",
     0,
     {{"areas", " \n\t\n"}, {"mail.log", kSmallLog}},
     {"-aareas", "mail.log"},
     3,
     "",
     ""},
    {"area_list_directory", 0, {{"lists/", ""}}, {"-alists", "nosuch.log"}, 3, "", "Unable to open lists\n"},
    {"area_list_unreadable",
     0,
     {{"mail.log", kSmallLog}},
     {"-a/proc/self/mem", "mail.log"},
     3,
     "",
     "Unable to read /proc/self/mem\n"},
    // File names outside any ANSI code page ("pochta.log" in Cyrillic, and
    // a missing "net.log"): opened, and named in the messages, as given.
    {"unicode_names",
     0,
     {{"\xd0\xbf\xd0\xbe\xd1\x87\xd1\x82\xd0\xb0.log", kSmallLog}},
     {"\xd0\xbf\xd0\xbe\xd1\x87\xd1\x82\xd0\xb0.log", "-D"},
     0,
     kSmallReport,
     "Analyzing \xd0\xbf\xd0\xbe\xd1\x87\xd1\x82\xd0\xb0.log\nstarting scan\nadd_entry(LISTED,3)\nNew list\n"
     "add_entry(UNLISTED,2)\nNew entry 2\nadd_entry(ZERO,0)\nNew entry 0\nscan done, found 3 entries\n"
     "Deleting LISTED\nDeleting UNLISTED\nDeleting ZERO\n",
     "Analyzing \xd0\xbf\xd0\xbe\xd1\x87\xd1\x82\xd0\xb0.log\nstarting scan\nadd_entry(LISTED,3)\nNew list\n"
     "add_entry(UNLISTED,2)\nNew entry 2\nadd_entry(ZERO,0)\nNew entry 0\nscan done, found 3 entries\n" +
         kSmallReport + "Deleting LISTED\nDeleting UNLISTED\nDeleting ZERO\n"},
    {"unicode_name_missing",
     0,
     {},
     {"\xd0\xbd\xd0\xb5\xd1\x82.log"},
     1,
     "",
     "Unable to open \xd0\xbd\xd0\xb5\xd1\x82.log\n"},
    {"area_list_then_missing_log",
     0,
     {{"areas", "ONE\n"}},
     {"-aareas", "nosuch.log", "-D"},
     1,
     "",
     "Reading areas\nadd_entry(ONE,0)\nNew list\nAnalyzing nosuch.log\nUnable to open nosuch.log\n"},

    // Traces, and their order against the report.
    {"traces",
     0,
     {{"areas", kAreas}, {"mail.log", kSmallLog}},
     {"-D", "-aareas", "mail.log", "-t"},
     0,
     kTracedReport,
     kTracesBefore + kTracesAfter,
     kTracesBefore + kTracedReport + kTracesAfter},
    {"traces_empty_log",
     0,
     {{"empty.log", ""}},
     {"empty.log", "-D"},
     0,
     "",
     "Analyzing empty.log\nstarting scan\nscan done, found 0 entries\n"},

    // The report.
    {"empty_log", 0, {{"empty.log", ""}}, {"empty.log"}, 0, "", ""},
    {"empty_log_total",
     0,
     {{"empty.log", "noise\n"}},
     {"empty.log", "-t"},
     0,
     "\nTotal 0 messages in 0 areas\n",
     ""},
    {"pad_width_is_longest_plus_two",
     0,
     {{"mail.log", "12:00 5 new messages in AREA.6\n12:00 2 new messages in ABC\n"}},
     {"mail.log"},
     0,
     "AREA.6.. 5\nABC..... 2\n",
     ""},
    {"counts_first",
     0,
     {{"mail.log", "12:00 5 new messages in SHORT\n12:00 -12 new messages in NEG\n"}},
     {"mail.log", "-r"},
     0,
     "        5 SHORT\n      -12 NEG\n",
     ""},
    {"counts_first_wide_count_widens_its_line",
     'p',
     {{"mail.log", "12:00 5 new messages in A\n12:00 1234567890 new messages in BIG\n"}},
     {"mail.log", "-r", "-t"},
     0,
     "        5 A\n1234567890 BIG\n\nTotal 1234567895 messages in 2 areas\n",
     ""},
    {"count_rule",
     0,
     {{"mail.log",
       "12:00   +7 new messages in A\n"
       "12:00 \t-3 new messages in A\n"
       "12:00 --4 new messages in B\n"
       "12:00 x9 new messages in C\n"
       "12:00 12abc new messages in D\n"
       "new messages in E\n"
       "12345678 new messages in F\n"
       "12:00 - 5 new messages in G\n"
       "12:00 \x0b\x0c"
       "6 new messages in H\n"}},
     {"mail.log"},
     0,
     "A.. 4\nB.. 0\nC.. 0\nD.. 12\nE.. 0\nF.. 78\nG.. 0\nH.. 6\n",
     ""},
    {"empty_names",
     0,
     {{"mail.log",
       "12:00 1 new messages in\n"
       "12:00 2 new messages in  X\n"
       "12:00 4 new messages in ZZ\n"
       "12:00 8 new messages in"}},
     {"mail.log", "-t"},
     0,
     ".... 11\nZZ.. 4\n\nTotal 15 messages in 2 areas\n",
     ""},
    {"where_the_name_starts_and_ends",
     0,
     {{"mail.log",
       "12:00 2 new messages in X new messages in Y\n"
       "12:00 3 new messages inXYZ\n"
       "12:00 1 new messages in A\tB\n"
       "12:00 5 xnew messages in X\n"
       "12:00 1 New messages in X\n"}},
     {"mail.log"},
     0,
     "X... 7\nYZ.. 3\nA... 1\n",
     ""},
    {"zero_byte_hides_what_follows",
     0,
     {{"mail.log", bytes("12:00 1\0 new messages in A\n12:00 2 new messages in B\0junk\n", 58)}},
     {"mail.log"},
     0,
     "B.. 2\n",
     ""},
    {"long_lines_are_pieces",
     0,
     {{"mail.log",
       // 600 bytes: the phrase in the second piece, whose byte 6 holds 42.
       "12:00 9 " + filler(502) + "xxxxxx42 new messages in LONG" + spaces(61) + "\n" +
           // The phrase cut by the piece boundary is not found.
           filler(500) + "new messages in CUT\n" +
           // Exactly 510 bytes, then the newline as a piece of its own.
           "12:00 3 new messages in EXACT" + spaces(481) + "\n"}},
     {"mail.log", "-t"},
     0,
     "LONG... 42\nEXACT.. 3\n\nTotal 45 messages in 2 areas\n",
     ""},
    {"crlf_log",
     0,
     {{"mail.log", "12:00 3 new messages in ONE\r\n12:00 4 new messages in T\rWO\r\n"}},
     {"mail.log"},
     0,
     "ONE.. 3\nTWO.. 4\n",
     ""},
    {"ctrl_z",
     0,
     {{"mail.log",
       "12:00 1 new messages in A\x1a"
       "12:00 2 new messages in B\n12:00 4 new messages in C\n"
       "\x1a"
       "12:00 8 new messages in D\n"}},
     {"mail.log"},
     0,
     per_edition<std::string>("A.. 1\nB.. 2\nC.. 4\n", "A.. 1\n"),
     ""},
    {"high_bytes",
     0,
     {{"mail.log", "12:00 1 new messages in caf\xe9s\n12:00 2 new messages in \xe9t\xe9\n"}},
     {"mail.log"},
     0,
     per_edition<std::string>("caf\xe9s.. 1\n\xe9t\xe9.... 2\n", "caf.. 1\n..... 2\n"),
     ""},
    {"count_width",
     0,
     {{"mail.log",
       "12:00 32768 new messages in A\n12:00 65536 new messages in B\n"
       "12:00 4294967301 new messages in C\n12:00 2147483648 new messages in D\n"}},
     {"mail.log", "-t"},
     0,
     per_edition<std::string>(
         "A.. 32768\nB.. 65536\nC.. 5\nD.. -2147483648\n\nTotal -2147385339 messages in 4 areas\n",
         "A.. -32768\nB.. 0\nC.. 5\nD.. 0\n\nTotal -32763 messages in 4 areas\n"),
     ""},
    {"sums_wrap",
     0,
     {{"mail.log",
       "12:00 30000 new messages in A\n12:00 30000 new messages in B\n12:00 30000 new messages in A\n"}},
     {"mail.log", "-t"},
     0,
     per_edition<std::string>("A.. 60000\nB.. 30000\n\nTotal 90000 messages in 2 areas\n",
                              "A.. -5536\nB.. 30000\n\nTotal 24464 messages in 2 areas\n"),
     ""},

    // Unreadable files and directories.  Reading /proc/self/mem from its
    // start fails with EIO.  A failed read on the log still reports what
    // was counted, then the message, status 1.
    {"unreadable_log",
     0,
     {},
     {"/proc/self/mem", "-t"},
     1,
     "\nTotal 0 messages in 0 areas\n",
     "Unable to read /proc/self/mem\n",
     "\nTotal 0 messages in 0 areas\nUnable to read /proc/self/mem\n"},
    {"unreadable_log_no_total", 0, {}, {kMem}, 1, "", "Unable to read " + kMem + "\n"},
    {"unreadable_log_area_list",
     0,
     {{"areas.txt", "RU.LINUX\n"}},
     {kMem, "-aareas.txt", "-D"},
     1,
     "RU.LINUX.. 0\n",
     "Reading areas.txt\nadd_entry(RU.LINUX,0)\nNew list\nAnalyzing " + kMem +
         "\nstarting scan\nscan done, found 0 entries\nDeleting RU.LINUX\nUnable to read " + kMem + "\n",
     "Reading areas.txt\nadd_entry(RU.LINUX,0)\nNew list\nAnalyzing " + kMem +
         "\nstarting scan\nscan done, found 0 entries\nRU.LINUX.. 0\nDeleting RU.LINUX\nUnable to read " +
         kMem + "\n"},
    // A read error on the area list: status 3, the log is not opened.
    {"unreadable_area_list_traces",
     0,
     {{"mail.log", kSmallLog}},
     {"-D", "-a" + kMem, "mail.log"},
     3,
     "",
     "Reading " + kMem + "\nUnable to read " + kMem + "\n"},
    // A directory is a file that cannot be opened.
    {"directory_log_traces",
     0,
     {{"logs/", ""}},
     {"-D", "logs/"},
     1,
     "",
     "Analyzing logs/\nUnable to open logs/\n"},
    {"directory_area_list_traces",
     0,
     {{"logs/", ""}, {"mail.log", kSmallLog}},
     {"-Alogs", "mail.log", "-D", "-t"},
     3,
     "",
     "Reading logs\nUnable to open logs\n"},
};

// Keeps the rows meant for both editions and those marked for the edition being built. The choice
// is made at run time, so every row is compiled in both editions, and a row left out does not show
// up as skipped.
std::vector<Case> this_edition() {
  std::vector<Case> mine;
  for (const Case& c : kCases)
    if (!c.only || c.only == (MTALLY_16BIT ? 'd' : 'p')) mine.push_back(c);
  return mine;
}

// The title becomes part of the test's name, so it has to be unique in the table and made of ASCII
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(this_edition()),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.title);
                         });

// Thousands of areas with -D: each stream takes several output buffers, and
// in one file the traces of the scan, the report and the traces of the
// release still follow each other as the program wrote them.  The expected
// streams are spelt out from the log's shape: every line names a new area.
TEST(Traces, ManyBuffersKeepTheOrderInOneFile) {
  // Bounded on both sides. The total is twice this number, 20000, and has to stay below 32768 to
  // read the same in the 16-bit edition; the size check further down needs more than about 8700
  // areas.
  constexpr int kAreasInLog = 10000;
  std::string log, traces_before = "Analyzing big.log\nstarting scan\n", report, traces_after;
  // "AREA." and five digits take 10 characters, 11 bytes with the closing zero.
  char name[16];
  for (int i = 0; i < kAreasInLog; ++i) {
    std::snprintf(name, sizeof name, "AREA.%05d", i);
    log += "12:00 2 new messages in " + std::string(name) + "\n";
    // The first area makes the list and is traced differently from the ones added to it.
    traces_before += "add_entry(" + std::string(name) + ",2)\n" + (i ? "New entry 2\n" : "New list\n");
    // All names are 10 characters long, so the width is 12 and each line has exactly two dots. A
    // name of another length would change the dots of all lines.
    report += std::string(name) + ".. 2\n";
    traces_after += "Deleting " + std::string(name) + "\n";
  }
  traces_before += "scan done, found " + std::to_string(kAreasInLog) + " entries\n";
  report += "\nTotal " + std::to_string(2 * kAreasInLog) + " messages in " + std::to_string(kAreasInLog) +
            " areas\n";
  // Makes sure that the streams are long enough for the test to mean something. The report is the
  // shortest, with 10000 lines of 15 bytes, 150000 and its total line; the limit is 2 << 16 =
  // 131072.
  ASSERT_GT(std::min({traces_before.size(), report.size(), traces_after.size()}), 2u << 16);
  TempDir dir;
  dir.write("big.log", log);
  ToolRun run = run_tool(MTALLY_BINARY, {"-D", "big.log", "-t"}, dir.path());
  EXPECT_EQ(run.status, 0);
  // Each stream is compared alone first, so that a wrong text can be told from a wrong order,
  // which shows only in the joined file.
  EXPECT_EQ(run.out, ended(report));
  EXPECT_EQ(run.err, ended(traces_before + traces_after));
  EXPECT_EQ(run.both, ended(traces_before + report + traces_after));
  EXPECT_EQ(run.both_status, 0);
}

// A log big enough to be read on several threads gives the report of the
// reading in order: computed here for the plain run, and for a run with an
// area list the report of the same run under -D, which reads in order.
// The CPUs this test, and the program it starts, may run on.
unsigned usable_cpus() {
#ifdef __linux__
  cpu_set_t set;
  // Pid 0 asks for the calling thread's own mask, which a program started from here inherits. It
  // can hold fewer CPUs than the machine has, as in a container or under taskset. When the call
  // fails, the count below is used.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  // May be 0 when the number is not known; the caller takes that as fewer than two and skips its
  // test.
  return std::thread::hardware_concurrency();
}

TEST(BigLog, ReadOnManyThreadsAsInOrder) {
  if (usable_cpus() < 2)
    GTEST_SKIP() << "one CPU: the program reads in order, its threads are not tested here";
  std::string log;
  // The report lists areas in the order in which the log first names them, and the map below sorts
  // by name, so that order is recorded apart.
  std::vector<std::string> order;
  std::map<std::string, long long> sums;
  // Runs until the log has 40 MiB, about 1.3 million lines. The expected report is summed up along
  // the way and does not come from the program.
  for (long long i = 0; log.size() < (std::size_t{40} << 20); ++i) {
    // 7919 leaves 62 when divided by 97 and shares no factor with it, so each 97 lines in a row
    // name every area once, in mixed order: 0, 62, 27, 89 and so on.
    const std::string name = "AREA." + std::to_string(i * 7919 % 97);
    // 97 is no multiple of 3, so each area meets the counts 0, 1 and 2 equally often, about 1
    // message a line on average.
    const long long count = i % 3;
    // Every fifth line ends in CR LF, so carriage returns have to be dropped all through the file,
    // whichever thread reads a part.
    log += "12:00 " + std::to_string(count) + " new messages in " + name + (i % 5 ? "\n" : "\r\n");
    // Longer than the 510 bytes of a piece, so the line is read as more than one. It holds no
    // phrase and must add nothing to any count.
    if (i % 1000 == 0) log += std::string(600, 'x') + "\n";
    // Has to come before the addition below, which creates the key; after it every name would look
    // known and ORDER would stay empty.
    if (!sums.count(name)) order.push_back(name);
    sums[name] += count;
  }
  std::size_t pad = 0;
  // The longest names, such as AREA.62, have 7 characters, so the width is 9 and AREA.0 gets 3
  // dots.
  for (const std::string& name : order) pad = std::max(pad, name.size() + 2);
  std::string report;
  long long total = 0;
  for (const std::string& name : order) {
    report += name + std::string(pad - name.size(), '.') + " " + std::to_string(sums[name]) + "\n";
    total += sums[name];
  }
  // Keeps the low 16 bits as a signed number, so that 90000 would become 24464. Only the total
  // needs this: an area gathers about 13000 messages, which fits. A log some two and a half times
  // as long would take the areas past 32767, and their sums would need the same treatment.
  if (MTALLY_16BIT) total = static_cast<std::int16_t>(static_cast<std::uint16_t>(total));
  report += "\nTotal " + std::to_string(total) + " messages in " + std::to_string(order.size()) + " areas\n";

  TempDir dir;
  dir.write("big.log", log);
  // Two areas of the log in an order other than the log's own, and one that it never names. The
  // sums above do not describe a run with this list, since unlisted areas with messages can be
  // refused, as UNLISTED is in kSmallLog.
  dir.write("areas", "AREA.5\nAREA.1\nNOT.THERE\n");
  ToolRun run = run_tool(MTALLY_BINARY, {"big.log", "-t"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, ended(report));
  EXPECT_EQ(run.err, "");
  ToolRun listed = run_tool(MTALLY_BINARY, {"big.log", "-aareas", "-r", "-t"}, dir.path());
  // The same arguments and -D, which must not change the report. Its error stream holds the
  // traces, so only the status and the report are looked at.
  ToolRun in_order = run_tool(MTALLY_BINARY, {"big.log", "-aareas", "-r", "-t", "-D"}, dir.path());
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(in_order.status, 0);
  // Both sides come from the program and already have the system's line ends, so neither goes
  // through ended().
  EXPECT_EQ(listed.out, in_order.out);
}

// A file whose content ends before the size it shows, without having
// shrunk (a sysfs attribute shows 4096 bytes and holds a few), is read to
// where its content ends, as the log and as the area list: it was not cut.
TEST(ShortContent, FileEndingBeforeItsSizeIsReadToItsEnd) {
  // Exists on Linux only. Elsewhere the stream does not open, the content stays empty and the test
  // is skipped.
  const std::string path = "/sys/devices/system/cpu/online";
  std::ifstream in(path, std::ios::binary);
  // The parentheses around the first iterator keep the line from being read as the declaration of
  // a function.
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code no_size;
  // The form with an error code does not throw for a missing file. It then returns the largest
  // value there is, which would pass the size comparison below, so the error has to be tested as
  // well.
  const std::uintmax_t size = std::filesystem::file_size(path, no_size);
  if (content.empty() || no_size || size <= content.size())
    GTEST_SKIP() << "no file here whose content ends before its size";
  // Cuts at the first white space, usually the closing newline; without any, find_first_of gives
  // npos and the whole content is taken. The log written below names this text as its area, so the
  // list has something to match.
  const std::string area = content.substr(0, content.find_first_of(" \t\n"));  // "0-14"
  TempDir dir;
  dir.write("mail.log", "12:00 3 new messages in " + area + "\n");
  // Read as a log, the content holds no phrase, so a full reading gives empty totals and status 0.
  // Taking the early end for a failed read would give a message and status 1.
  ToolRun log = run_tool(MTALLY_BINARY, {path, "-t"}, dir.path());
  EXPECT_EQ(log.status, 0);
  EXPECT_EQ(log.out, ended("\nTotal 0 messages in 0 areas\n"));
  EXPECT_EQ(log.err, "");
  // Read as an area list, the same content gives one area. If nothing were taken from it the run
  // would end with status 3, as with an empty list.
  ToolRun list = run_tool(MTALLY_BINARY, {"-a" + path, "mail.log"}, dir.path());
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, ended(area + ".. 3\n"));
  EXPECT_EQ(list.err, "");
}

TEST(Example, BundledLogGivesTheSameReportWithLfAndCrLf) {
  // Tied to the bundled example: a change to that log has to be repeated here. The counts 19, 4,
  // 36, 2 and 11 add up to the 72 of the last line.
  const std::string expected =
      "FIDO.SYSOP....... 19\nLOCAL.CHAT....... 4\nLINUX.GENERAL.... 36\nNETMAIL.......... 2\n"
      "RETRO.COMPUTING.. 11\n\nTotal 72 messages in 5 areas\n";
  // MTALLY_EXAMPLES has to be a string literal, since it is joined with the name at compile time.
  std::string log = read_file(MTALLY_EXAMPLES "/mail.log");
  std::string crlf;
  // The copy differs from the log in its line ends alone, so any difference between the two
  // reports comes from the handling of carriage returns.
  for (char c : log) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  TempDir dir;
  dir.write("lf.log", log);
  dir.write("crlf.log", crlf);
  for (const char* name : {"lf.log", "crlf.log"}) {
    ToolRun run = run_tool(MTALLY_BINARY, {name, "-t"}, dir.path());
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.out, ended(expected)) << name;
    EXPECT_EQ(run.err, "") << name;
  }
}

// The line ends of both streams spelt out byte by byte, as this system's
// console convention has them: CR LF on Windows, LF elsewhere.  The usage
// text begins with LF CR on every system.
TEST(LineEnds, ExactBytesOfReportMessagesAndUsage) {
#ifdef _WIN32
  // Spelt out without ended(), which the other tests use for what they expect: a mistake in that
  // helper would show here.
  const std::string report =
      "LISTED.... 3\r\nUNLISTED.. 2\r\nZERO...... 0\r\n\r\nTotal 5 messages in 3 areas\r\n";
  const std::string traces =
      "Analyzing mail.log\r\nstarting scan\r\nadd_entry(LISTED,3)\r\nNew list\r\nadd_entry(UNLISTED,2)\r\n"
      "New entry 2\r\nadd_entry(ZERO,0)\r\nNew entry 0\r\nscan done, found 3 entries\r\nDeleting LISTED\r\n"
      "Deleting UNLISTED\r\nDeleting ZERO\r\n";
  const std::string missing = "Unable to open nosuch.log\r\n";
  // The LF behind the banner stays bare even here, and only the last one has a CR before it.
  const std::string usage = kBanner + "\n\rUsage: mtally logfile [-aArealist] [-t] [-r] [-D]\r\n";
#else
  const std::string report = "LISTED.... 3\nUNLISTED.. 2\nZERO...... 0\n\nTotal 5 messages in 3 areas\n";
  const std::string traces =
      "Analyzing mail.log\nstarting scan\nadd_entry(LISTED,3)\nNew list\nadd_entry(UNLISTED,2)\n"
      "New entry 2\nadd_entry(ZERO,0)\nNew entry 0\nscan done, found 3 entries\nDeleting LISTED\n"
      "Deleting UNLISTED\nDeleting ZERO\n";
  const std::string missing = "Unable to open nosuch.log\n";
  const std::string usage = kBanner + "\n\rUsage: mtally logfile [-aArealist] [-t] [-r] [-D]\n";
#endif
  TempDir dir;
  dir.write("mail.log", kSmallLog);
  ToolRun run = run_tool(MTALLY_BINARY, {"mail.log", "-t"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, report);
  EXPECT_EQ(run.err, "");
  // -D adds the traces on the error stream and must leave the report byte for byte as in the run
  // before.
  ToolRun traced = run_tool(MTALLY_BINARY, {"mail.log", "-t", "-D"}, dir.path());
  EXPECT_EQ(traced.status, 0);
  EXPECT_EQ(traced.out, report);
  EXPECT_EQ(traced.err, traces);
  ToolRun lost = run_tool(MTALLY_BINARY, {"nosuch.log"}, dir.path());
  EXPECT_EQ(lost.status, 1);
  EXPECT_EQ(lost.out, "");
  EXPECT_EQ(lost.err, missing);
  // Nothing goes to the output stream in this run, so the joined file holds the message alone.
  EXPECT_EQ(lost.both, missing);
  // The usage text goes to the error stream even when it is asked for, and the status is that of a
  // refused command line.
  ToolRun help = run_tool(MTALLY_BINARY, {"-?"}, dir.path());
  EXPECT_EQ(help.status, 2);
  EXPECT_EQ(help.out, "");
  EXPECT_EQ(help.err, usage);
}

}  // namespace
