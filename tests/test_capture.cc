#include "tests/test_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

Capture::Capture(Output& stream) : stream_(stream), saved_fd_(stream.fd) {
  stream_.flush();
  char path[] = "/tmp/mtally-capture-XXXXXX";
  fd_ = mkstemp(path);
  if (fd_ < 0) throw std::runtime_error("mkstemp failed");
  unlink(path);
  stream_.fd = fd_;
}

Capture::~Capture() {
  stream_.flush();
  stream_.fd = saved_fd_;
  close(fd_);
}

std::string Capture::text() {
  stream_.flush();
  std::string all;
  char chunk[4096];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd_, chunk, sizeof chunk, at);
    if (n <= 0) break;
    all.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
  return all;
}
