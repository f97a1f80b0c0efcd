/*
 * Swaps the stream's descriptor for a temporary file's and puts it back on destruction, while
 * text() flushes and rereads that file by path.
 */
#include "tests/test_capture.h"

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "tests/run_tool.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace {

int count_captures = 0;

}  // namespace

Capture::Capture(Output& stream) : stream_(stream), saved_fd_(stream.fd) {
  // Bytes still buffered belong to the old descriptor, so they must leave before the swap.
  stream_.flush();
  dir_ = std::make_unique<TempDir>();
  path_ = dir_->path() + "/capture" + std::to_string(count_captures++);
  fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_BINARY, 0600);
  if (fd_ < 0) throw std::runtime_error("cannot make a capture file");
  stream_.fd = fd_;
}

Capture::~Capture() {
  stream_.flush();
  stream_.fd = saved_fd_;
  // Closed before dir_ is destroyed, as Windows may refuse to delete an open file.
  close(fd_);
}

std::string Capture::text() {
  stream_.flush();
  // Each line end as LF, whatever the system's (output_test.cc and the
  // end-to-end tests check the streams' own bytes).
  const std::string bytes = read_file(path_);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes.compare(i, platform::kLineEnd.size(), platform::kLineEnd) == 0) {
      text += '\n';
      // The loop's ++i covers the last byte: a two-byte line end at 5 makes i 6 here, then 7.
      i += platform::kLineEnd.size() - 1;
    } else {
      text += bytes[i];
    }
  }
  return text;
}
