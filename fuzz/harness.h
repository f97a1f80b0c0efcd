// Runs the real tally code in-process on bytes from the fuzzer: the bytes go
// into an in-memory file that the code opens by name, and the two output
// streams are pointed at in-memory files that are read back afterwards.
#ifndef MTALLY_FUZZ_HARNESS_H_
#define MTALLY_FUZZ_HARNESS_H_

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tally/chunk_threads.h"
#include "tally/output.h"
#include "tally/tally.h"
#include "tests/model.h"
#include "tests/run_state.h"

namespace harness {

[[noreturn]] inline void fail(const char* what, const std::string& expected, const std::string& actual) {
  std::fprintf(stderr, "MISMATCH in %s\n--- expected (%zu bytes):\n", what, expected.size());
  std::fwrite(expected.data(), 1, expected.size(), stderr);
  std::fprintf(stderr, "\n--- actual (%zu bytes):\n", actual.size());
  std::fwrite(actual.data(), 1, actual.size(), stderr);
  std::fprintf(stderr, "\n---\n");
  std::abort();
}

inline void expect_eq(const char* what, const std::string& expected, const std::string& actual) {
  if (expected != actual) fail(what, expected, actual);
}

inline void expect(bool ok, const char* what) {
  if (!ok) fail(what, "true", "false");
}

// An in-memory file, emptied by clear().
class MemFile {
 public:
  explicit MemFile(const char* name) : fd_(memfd_create(name, 0)) {
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  int fd() const { return fd_; }
  // A name under which the code can open the file afresh.
  const char* path() const { return path_.c_str(); }
  void clear() {
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) std::abort();
  }
  void set(std::string_view bytes) {
    clear();
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }
  std::string get() const {
    struct stat st;
    if (fstat(fd_, &st) != 0) std::abort();
    std::string s(static_cast<std::size_t>(st.st_size), '\0');
    if (!s.empty() && pread(fd_, s.data(), s.size(), 0) != static_cast<ssize_t>(s.size())) std::abort();
    return s;
  }

 private:
  int fd_;
  std::string path_;
};

// How the scan reads the log in this run: set_chunking() sets it from bits
// 3 to 7 of a target's options byte: 0 as the programs read small files,
// in order; any other value in chunks of 1 to 97 bytes on 1 to 3 threads,
// in reads of 7 bytes or whole, with chunk tallies of 1 to 4 names or of
// the programs' size (the pieces behind them go to records, in blocks of
// 1 to 3 pieces or of the programs' size, and the chunks behind them of 1
// to 6 bytes or of the programs' size).
inline ScanSettings chunking;
inline void set_chunking(std::uint8_t options_byte) {
  chunking = ScanSettings{};
  const unsigned k = options_byte >> 3;
  if (k == 0) return;
  chunking.min_size = 0;
  chunking.chunk = 1 + (k * 13) % 97;
  chunking.threads = 1 + k % 3;
  if (k % 2) chunking.block = 7;
  if (k % 5 < 4) chunking.max_names = 1 + k % 5;
  if (k % 4 < 3) chunking.record_pieces = 1 + k % 4;
  if (k % 3 < 2) chunking.record_chunk = 1 + k % 6;
}

// The options byte that begins a scan target's input: bits 0 to 2 the
// report's options (-r, -t, -D), bits 3 to 7 the chunking of the run.
inline model::Options take_options_byte(std::uint8_t options_byte) {
  set_chunking(options_byte);
  model::Options opt;
  opt.counts_first = options_byte & 1;
  opt.show_total = options_byte & 2;
  opt.debug = options_byte & 4;
  return opt;
}

// Points the report and the error stream at OUT and ERR (the same file for
// both gives the streams as 2>&1 sees them) for the life of the object.
class Redirect {
 public:
  Redirect(MemFile& out, MemFile& err) : saved_out_(report.fd), saved_err_(errors.fd) {
    out.clear();
    err.clear();
    report.fd = out.fd();
    errors.fd = err.fd();
  }
  ~Redirect() {
    report.flush();
    errors.flush();
    report.fd = saved_out_;
    errors.fd = saved_err_;
  }

 private:
  int saved_out_, saved_err_;
};

}  // namespace harness

#endif  // MTALLY_FUZZ_HARNESS_H_
