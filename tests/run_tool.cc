#include "tests/run_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char** environ;

#ifndef MTALLY_LAUNCHER
#define MTALLY_LAUNCHER ""
#endif

namespace {

constexpr const char* kLauncher = MTALLY_LAUNCHER;

// Appends the words of TEXT, split at blanks, to COMMAND.
void append_words(std::vector<std::string>& command, const char* text) {
  std::istringstream words(text);
  for (std::string word; words >> word;) command.push_back(word);
}

// Runs once; stdout goes to OUT_PATH, stderr to ERR_PATH (the same path
// means one open file for both, as 2>&1 does).
int spawn_and_wait(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                   const std::string& out_path, const std::string& err_path) {
  std::vector<std::string> command = tool_command(program);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err_path == out_path)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot run " + program);
  int wstatus;
  while (waitpid(pid, &wstatus, 0) < 0) {
  }
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  return 128 + WTERMSIG(wstatus);
}

}  // namespace

std::vector<std::string> tool_command(const std::string& program) {
  std::vector<std::string> command;
  if (const char* wrapper = std::getenv("MTALLY_WRAPPER")) append_words(command, wrapper);
  for (std::string& word : launch_command(program)) command.push_back(std::move(word));
  return command;
}

std::vector<std::string> launch_command(const std::string& program) {
  std::vector<std::string> command;
  append_words(command, kLauncher);
  command.push_back(program);
  return command;
}

bool under_emulator() { return *kLauncher != '\0'; }

ToolRun run_tool(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
  TempDir capture;
  std::string out = capture.path() + "/out", err = capture.path() + "/err", both = capture.path() + "/both";
  ToolRun run;
  run.status = spawn_and_wait(program, args, dir, out, err);
  run.out = read_file(out);
  run.err = read_file(err);
  run.both_status = spawn_and_wait(program, args, dir, both, both);
  run.both = read_file(both);
  return run;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mtally-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream file(path_ + "/" + name, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + name);
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}
