// mtally: sums the "N new messages in AREA" lines of a log per area.
//
//   mtally logfile [-aArealist] [-t] [-r] [-D]
//
// The whole command line is parsed before any file is opened.  Exit status:
// 0 reported, 1 log unreadable, 2 bad command line, 3 no area list,
// 4 out of memory or the report could not be written.

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "cli/args.h"
#include "tally/area_list.h"
#include "tally/file_source.h"
#include "tally/log_scan.h"
#include "tally/output.h"
#include "tally/platform.h"
#include "tally/tally.h"

namespace {

// Writes what the report stream still holds, then the message, allocating
// nothing on the way.
[[noreturn]] void out_of_memory() {
  // Worker threads of the scan may run out together: the first one says so
  // and ends the process; the others wait for that.
  static std::atomic_flag said = ATOMIC_FLAG_INIT;
  if (said.test_and_set()) platform::wait_forever();
  errors << "Out of memory" << eol;
  errors.flush();
  std::_Exit(4);
}

}  // namespace

FileSource* open_log(const char* name) {
  FileSource* log = FileSource::open(name);
  if (!log) errors << "Unable to open " << name << eol;
  return log;
}

int close_log(FileSource* log) {
  delete log;
  return 0;
}

namespace {

// The run from the command line to the closed log; returns the exit status.
int run(int argc, char** argv) {
  Args args;
  if (int status = parse_args(argc, argv, args)) return status;

  const char* log_name = args.log_name;
  AreaNode* head = nullptr;
  if (const char* area_list_name = args.area_list_name) {
    if (options.debug) errors << "Reading " << area_list_name << eol;
    head = read_area_list(area_list_name);
    if (!head) return 3;
  }
  if (options.debug) errors << "Analyzing " << log_name << eol;
  FileSource* log = open_log(log_name);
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
  return status;
}

}  // namespace

namespace {

int program(int argc, char** argv) {
  std::set_new_handler(out_of_memory);
  start_output();
  int status = run(argc, argv);
  // Closed here, so that a write error the file system tells only at the
  // close is told as a lost report too.
  if (!report.close()) {
    errors << "Unable to write the report" << eol;
    status = 4;
  }
  errors.flush();
  return status;
}

}  // namespace

#ifdef _WIN32
// Windows hands the command line over in UTF-16, whatever the code page:
// main's argv would have a '?' for every character outside it.  The words
// are made UTF-8 once; the opens make them UTF-16 again.
int wmain(int argc, wchar_t** wide_argv) {
  std::set_new_handler(out_of_memory);
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.push_back(platform::utf8_of(wide_argv[i]));
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return program(argc, argv.data());
}
#else
int main(int argc, char** argv) { return program(argc, argv); }
#endif
