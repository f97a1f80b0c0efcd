// Fuzz target: the log scan and the report over arbitrary bytes.
// Input: one byte of options (bit 0 -r, bit 1 -t, bit 2 -D, bits 3-7 how
// the log is cut into chunks: harness.h), then the log.
// The real scan_log must give exactly the model's report and traces, on the
// streams apart and on one file for both, and the report must have the
// properties of properties.h.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/harness.h"
#include "fuzz/properties.h"
#include "tally/file_source.h"
#include "tally/log_scan.h"
#include "tally/tally.h"
#include "tests/model.h"

namespace {

constexpr model::Edition kEdition{MTALLY_16BIT != 0};

void run_real(harness::MemFile& log_file, const model::Options& opt, harness::MemFile& out,
              harness::MemFile& err) {
  reset_run_state();
  options.counts_first = opt.counts_first;
  options.show_total = opt.show_total;
  options.debug = opt.debug;
  FileSource* log = FileSource::open(log_file.path());
  harness::expect(log != nullptr, "the log opens");
  {
    harness::Redirect redirect(out, err);
    scan_log(log, nullptr, harness::chunking);
  }
  harness::expect(!log->failed(), "no read error");
  delete log;
  harness::expect(!report.failed && !errors.failed, "no write error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static harness::MemFile log_file("log"), out("out"), err("err"), both("both");
  if (size == 0) return 0;
  model::Options opt = harness::take_options_byte(data[0]);
  std::string log(reinterpret_cast<const char*>(data) + 1, size - 1);
  log_file.set(log);

  model::Streams expected;
  model::Tally tally{kEdition, opt, &expected, {}, 0};
  std::vector<model::Line> lines = model::counted_lines(log, kEdition);
  tally.scan(lines);

  run_real(log_file, opt, out, err);
  std::string real_out = out.get();
  harness::expect_eq("report stream", expected.of(1), real_out);
  harness::expect_eq("error stream", expected.of(2), err.get());
  properties::check_report(kEdition, opt, real_out, properties::expected_areas(kEdition, lines, {}, false));

  run_real(log_file, opt, both, both);
  harness::expect_eq("both streams in one file", expected.both(), both.get());
  return 0;
}
