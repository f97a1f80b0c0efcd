// Points one of the program's output streams at a temporary file for the
// life of the object, so that a test can read back what was written.
#ifndef MTALLY_TESTS_TEST_CAPTURE_H_
#define MTALLY_TESTS_TEST_CAPTURE_H_

#include <memory>
#include <string>

#include "tally/output.h"

class TempDir;

class Capture {
 public:
  explicit Capture(Output& stream);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  // Everything written to the stream since the capture began, each line
  // ended by LF.
  std::string text();

 private:
  Output& stream_;
  int saved_fd_;
  std::unique_ptr<TempDir> dir_;  // holds the file, removed at the end
  std::string path_;
  int fd_;
};

#endif  // MTALLY_TESTS_TEST_CAPTURE_H_
