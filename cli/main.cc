// mtally: sums the "N new messages in AREA" lines of a log per area.
//
//   mtally logfile [-aArealist] [-t] [-r] [-D]
//
// The whole command line is parsed before any file is opened.  Exit status:
// 0 reported, 1 log unreadable, 2 bad command line, 3 no area list,
// 4 out of memory or the report could not be written.

#include <cstdlib>
#include <new>

#include "tally/output.h"
#include "tally/tally.h"
#include "tally/text_file.h"

namespace {

#if MTALLY_16BIT
constexpr char kBanner[] = "MTallyd v" MTALLY_VERSION;
#else
constexpr char kBanner[] = "MTallyp v" MTALLY_VERSION;
#endif
// Starts with a line feed and a carriage return; no line end of its own.
constexpr char kUsage[] = "\n\rUsage: mtally logfile [-aArealist] [-t] [-r] [-D]";

int usage_with_banner() {
  errors << kBanner << kUsage << eol;
  return 2;
}

[[noreturn]] void out_of_memory() {
  errors << "Out of memory" << eol;
  std::_Exit(4);
}

}  // namespace

TextFile* open_log(const char* name) {
  TextFile* log = TextFile::open(name);
  if (!log) errors << "Unable to open " << name << eol;
  return log;
}

int close_log(TextFile* log) {
  delete log;
  return 0;
}

int main(int argc, char** argv) {
  std::set_new_handler(out_of_memory);
  if (argc < 2) return usage_with_banner();

  const char* log_name = nullptr;
  const char* area_list_name = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      if (log_name) return usage_with_banner();
      log_name = arg;
      continue;
    }
    // An option counts by its second character alone.
    switch (arg[1]) {
      case '?':
      case 'h':
      case 'H':
        return usage_with_banner();
      case 'a':
      case 'A':
        if (area_list_name || arg[2] == '\0') return usage_with_banner();
        options.area_list_given = true;
        area_list_name = arg + 2;
        break;
      case 'D':
        options.debug = true;
        break;
      case 'r':
      case 'R':
        options.counts_first = true;
        break;
      case 't':
      case 'T':
        options.show_total = true;
        break;
      default:
        errors << "Invalid argument " << arg << eol;
        errors << kUsage << eol;
        return 2;
    }
  }
  if (!log_name) return usage_with_banner();

  AreaNode* head = nullptr;
  if (area_list_name) {
    if (options.debug) errors << "Reading " << area_list_name << eol;
    head = read_area_list(area_list_name);
    if (!head) return 3;
  }
  if (options.debug) errors << "Analyzing " << log_name << eol;
  TextFile* log = open_log(log_name);
  if (!log) {
    release_list(head, false);
    return 1;
  }
  scan_log(log, head);

  int status = 0;
  if (log->failed()) {
    // Everything read until the failure has been reported, but the log was
    // not read to its end.
    errors << "Unable to read " << log_name << eol;
    status = 1;
  }
  close_log(log);
  if (report.failed) {
    errors << "Unable to write the report" << eol;
    status = 4;
  }
  return status;
}
