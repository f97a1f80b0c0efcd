// Runs a built program on real files and captures what it wrote.
#ifndef MTALLY_TESTS_RUN_TOOL_H_
#define MTALLY_TESTS_RUN_TOOL_H_

#include <string>
#include <vector>

struct ToolRun {
  std::string out;   // standard output alone
  std::string err;   // standard error alone
  std::string both;  // a second run with both streams into one file (2>&1)
  int status = -1;   // exit status of the first run, or 128 + signal
  int both_status = -1;
};

// Runs PROGRAM with ARGS in directory DIR, standard input from /dev/null,
// twice: once with the streams apart and once with both into one file.
ToolRun run_tool(const std::string& program, const std::vector<std::string>& args, const std::string& dir);

// The command that runs PROGRAM: the words of the environment variable
// MTALLY_WRAPPER (a checker such as valgrind, split at blanks), if set, then
// launch_command(PROGRAM).  run_tool runs every program this way.
std::vector<std::string> tool_command(const std::string& program);

// The command that starts PROGRAM at all: in a cross build the emulator
// that runs the target's programs (MTALLY_LAUNCHER, set by the build from
// CMAKE_CROSSCOMPILING_EMULATOR), then PROGRAM.  A test that must not run
// under a checker still starts the program this way.
std::vector<std::string> launch_command(const std::string& program);

// Whether the programs run under an emulator, which brings its own needs:
// qemu-user, for one, wants about 512 MiB of address space.
bool under_emulator();

// A fresh empty directory under the temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes BYTES, exactly, to the file NAME in this directory.
  void write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

#endif  // MTALLY_TESTS_RUN_TOOL_H_
