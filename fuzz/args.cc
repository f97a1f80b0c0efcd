// Fuzz target: the command-line parser.  Input: the arguments, separated by
// zero bytes (no input: no arguments).  parse_args must accept or refuse
// exactly as the model says, with the same messages, options and names, and
// without opening a file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/args.h"
#include "fuzz/harness.h"

namespace {

const std::string kUsage = "\n\rUsage: mtally logfile [-aArealist] [-t] [-r] [-D]";
// The refusal of an unknown argument prints kUsage without this banner, so the two texts are kept
// apart.
const std::string kBannerUsage = std::string(MTALLY_16BIT ? "MTallyd v0.2" : "MTallyp v0.2") + kUsage + "\n";

struct Outcome {
  int status = 0;
  std::string err;
  bool debug = false, counts_first = false, show_total = false, area_list_given = false;
  int log_arg = -1;   // index of the log-file name's argument
  int list_arg = -1;  // index of the -a argument
};

// Walks the arguments in order and stops at the first refusal, keeping what was set before it: for
// "log", "-t", "-x" the status is 2 and show_total is already true. The target compares the
// options after a refusal too, so parse_args must work in the same order.
Outcome model_parse(const std::vector<std::string>& args) {
  Outcome o;
  auto refuse = [&](std::string message) {
    o.status = 2;
    o.err = std::move(message);
    return o;
  };
  if (args.empty()) return refuse(kBannerUsage);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument counts as the log-file name, so "" followed by "log" is refused as a
    // second name.
    if (a.empty() || a[0] != '-') {
      if (o.log_arg >= 0) return refuse(kBannerUsage);
      o.log_arg = static_cast<int>(i);
      continue;
    }
    // Only this character picks the option, so "-total" is read as "-t". A lone "-" gives '\0'
    // here, matches no letter and ends as an invalid argument.
    char second = a.size() > 1 ? a[1] : '\0';
    if (second == '?' || second == 'h' || second == 'H') return refuse(kBannerUsage);
    if (second == 'a' || second == 'A') {
      if (o.list_arg >= 0 || a.size() == 2) return refuse(kBannerUsage);
      o.area_list_given = true;
      o.list_arg = static_cast<int>(i);
    } else if (second == 'D') {
      // Only the capital is taken: "-d" falls through to the invalid-argument refusal.
      o.debug = true;
    } else if (second == 'r' || second == 'R') {
      o.counts_first = true;
    } else if (second == 't' || second == 'T') {
      o.show_total = true;
    } else {
      return refuse("Invalid argument " + a + "\n" + kUsage + "\n");
    }
  }
  if (o.log_arg < 0) return refuse(kBannerUsage);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static harness::MemFile out("out"), err("err");
  std::vector<std::string> args;
  if (size > 0) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t from = 0;
    for (;;) {
      std::size_t nul = input.find('\0', from);
      // A zero byte at the end of the input adds an empty last argument.
      args.push_back(input.substr(from, nul == std::string::npos ? std::string::npos : nul - from));
      if (nul == std::string::npos) break;
      from = nul + 1;
    }
  }
  std::vector<std::string> storage = {"mtally"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of storage, so storage must be complete before this loop: growing
  // it later could move them.
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  reset_run_state();
  Args parsed;
  int status;
  {
    // The end of this block flushes both streams and restores them, before err and out are read
    // below.
    harness::Redirect redirect(out, err);
    status = parse_args(static_cast<int>(storage.size()), argv.data(), parsed);
  }
  Outcome want = model_parse(args);
  harness::expect(status == want.status, "exit status");
  harness::expect_eq("error stream", want.err, err.get());
  harness::expect_eq("report stream", "", out.get());
  harness::expect(options.debug == want.debug && options.counts_first == want.counts_first &&
                      options.show_total == want.show_total &&
                      options.area_list_given == want.area_list_given,
                  "run options");
  if (status == 0) {
    // want counts from the first argument while argv starts with the program name, hence the + 1.
    harness::expect(parsed.log_name == argv[static_cast<std::size_t>(want.log_arg) + 1], "log-file name");
    if (want.list_arg >= 0)
      harness::expect(parsed.area_list_name == argv[static_cast<std::size_t>(want.list_arg) + 1] + 2,
                      "area-list name from the third character");
    else
      harness::expect(parsed.area_list_name == nullptr, "no area-list name");
  }
  return 0;
}
