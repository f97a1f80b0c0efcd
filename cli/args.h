// The command line: the run options by their second character, the
// log-file name, the area-list name, the usage text and the argument errors.
// Kept apart from main() so that the parser can be exercised on its own.
#ifndef MTALLY_CLI_ARGS_H_
#define MTALLY_CLI_ARGS_H_

#include "tally/output.h"
#include "tally/tally.h"

#if MTALLY_16BIT
inline constexpr char kBanner[] = "MTallyd v" MTALLY_VERSION;
#else
inline constexpr char kBanner[] = "MTallyp v" MTALLY_VERSION;
#endif
// Starts with a line feed and a carriage return; no line end of its own.
inline constexpr char kUsage[] = "\n\rUsage: mtally logfile [-aArealist] [-t] [-r] [-D]";

// What the command line names; both point into the argument vector.
struct Args {
  const char* log_name = nullptr;
  const char* area_list_name = nullptr;  // set together with options.area_list_given
};

inline int usage_with_banner() {
  errors << kBanner << kUsage << eol;
  return 2;
}

// Parses the whole command line into `options` and ARGS.  Returns 0 when it
// is accepted; otherwise writes the usage or the argument error and returns
// the exit status 2.  Reads no file.
inline int parse_args(int argc, char** argv, Args& args) {
  if (argc < 2) return usage_with_banner();
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      if (args.log_name) return usage_with_banner();
      args.log_name = arg;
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
        if (args.area_list_name || arg[2] == '\0') return usage_with_banner();
        options.area_list_given = true;
        args.area_list_name = arg + 2;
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
  // Options alone name no log to analyse.
  if (!args.log_name) return usage_with_banner();
  return 0;
}

#endif  // MTALLY_CLI_ARGS_H_
