#include "tests/run_tool.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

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

// A path from its UTF-8 bytes, on every system (a narrow string would be
// taken in the ANSI code page on Windows).
std::filesystem::path path_of(const std::string& utf8) {
  std::u8string text;
  for (char c : utf8) text += static_cast<char8_t>(static_cast<unsigned char>(c));
  return std::filesystem::path(text);
}

#ifdef _WIN32

std::wstring wide_of(const std::string& utf8) { return path_of(utf8).wstring(); }

// One word of a command line as the C runtime's parser splits it again.
std::wstring quoted(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) return word;
  std::wstring q = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    q += c;
  }
  q.append(2 * backslashes, L'\\');
  return q + L"\"";
}

HANDLE inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a file for the program's streams");
  return h;
}

// Runs once; stdout goes to OUT_PATH, stderr to ERR_PATH (the same path
// means one open file for both, as 2>&1 does).  The program's path is made
// absolute here, since it runs in DIR.
int spawn_and_wait(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                   const std::string& out_path, const std::string& err_path) {
  std::vector<std::string> command = tool_command(std::filesystem::absolute(path_of(program)).string());
  command.insert(command.end(), args.begin(), args.end());
  std::wstring line;
  for (const std::string& word : command) line += (line.empty() ? L"" : L" ") + quoted(wide_of(word));

  HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = inheritable(wide_of(out_path), GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = err_path == out_path ? out : inheritable(wide_of(err_path), GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  // A start that ran nothing is tried again, up to twice, with a line on
  // stderr: the rule of cmake/toolchains/wine_run.sh, which says why.  From
  // inside Wine such a start is a CreateProcess that fails with
  // ERROR_INTERNAL_ERROR; nothing has been written to the streams' files.
  BOOL started = FALSE;
  DWORD error = 0;
  for (int tries = 1; tries <= 3; ++tries) {
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, wide_of(dir).c_str(),
                             &startup, &process);
    error = started ? 0 : GetLastError();
    if (started || error != ERROR_INTERNAL_ERROR) break;
    std::fprintf(stderr, "run_tool: Wine did not start %s (error %lu), try %d\n", program.c_str(),
                 static_cast<unsigned long>(error), tries);
    Sleep(50);  // the server that failed it is busy: give it a moment
  }
  CloseHandle(in);
  CloseHandle(out);
  if (err != out) CloseHandle(err);
  if (!started) throw std::runtime_error("cannot run " + program + ": error " + std::to_string(error));
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

#else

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

#endif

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
  // A name no other test process picks: random, made only if it is new.
  static std::mt19937_64 random{std::random_device{}()};
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  for (int tries = 0; tries < 100; ++tries) {
    const std::filesystem::path dir = temp / ("mtally-test-" + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(dir, error)) {
      path_ = dir.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream file(path_of(path_) / path_of(name), std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + name);
}

std::string read_file(const std::string& path) {
  std::ifstream file(path_of(path), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}
