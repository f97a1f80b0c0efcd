// Fuzz target: the area-list reader, and a scan under the list it made.
// Input: one byte of options (bit 0 -r, bit 1 -t, bit 2 -D, bits 3-7 how
// the log is cut into chunks: harness.h), then the
// area-list file, then optionally "\n--\n" and the log.
// read_area_list must make exactly the model's list (null when the file
// names no area), with its traces; the scan under it must give the model's
// report, and only listed areas or areas met with a count of 0.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/harness.h"
#include "fuzz/properties.h"
#include "tally/area_list.h"
#include "tally/file_source.h"
#include "tally/log_scan.h"
#include "tally/tally.h"
#include "tests/model.h"

namespace {

constexpr model::Edition kEdition{MTALLY_16BIT != 0};

// Returns whether a list was made.
bool run_real(harness::MemFile& list_file, harness::MemFile& log_file, const model::Options& opt,
              harness::MemFile& out, harness::MemFile& err) {
  reset_run_state();
  options.counts_first = opt.counts_first;
  options.show_total = opt.show_total;
  options.debug = opt.debug;
  options.area_list_given = true;
  harness::Redirect redirect(out, err);
  AreaNode* head = read_area_list(list_file.path());
  if (!head) return false;
  FileSource* log = FileSource::open(log_file.path());
  harness::expect(log != nullptr, "the log opens");
  scan_log(log, head, harness::chunking);
  harness::expect(!log->failed(), "no read error");
  delete log;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static harness::MemFile list_file("areas"), log_file("log"), out("out"), err("err"), both("both");
  if (size == 0) return 0;
  model::Options opt = harness::take_options_byte(data[0]);
  opt.area_list_given = true;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string list = input, log;
  std::size_t cut = input.find("\n--\n");
  if (cut != std::string::npos) {
    list = input.substr(0, cut);
    log = input.substr(cut + 4);
  }
  list_file.set(list);
  log_file.set(log);

  model::Streams expected;
  model::Tally tally{kEdition, opt, &expected, {}, 0};
  std::vector<std::string> words = model::listed_words(list, kEdition);
  for (const std::string& word : words) tally.add(word, 0);
  std::vector<model::Line> lines = model::counted_lines(log, kEdition);
  if (!words.empty()) tally.scan(lines);

  bool made = run_real(list_file, log_file, opt, out, err);
  harness::expect(made == !words.empty(), "a list exactly when the file names an area");
  std::string real_out = out.get();
  harness::expect_eq("report stream", expected.of(1), real_out);
  harness::expect_eq("error stream", expected.of(2), err.get());
  if (made) {
    properties::check_report(kEdition, opt, real_out,
                             properties::expected_areas(kEdition, lines, words, true));
  }
  run_real(list_file, log_file, opt, both, both);
  harness::expect_eq("both streams in one file", expected.both(), both.get());
  return 0;
}
