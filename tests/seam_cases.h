// The seam cases: small files whose bytes stand where the reading of a
// line depends on what comes before or behind it (carriage returns, Ctrl-Z,
// zero bytes, long lines, the phrase cut or doubled, counts of every shape,
// the area-list rule for new names, wrapping sums).  Both readers run every
// row: the reading in order in blocks of every small size at every vector
// level (reader_test.cc), and the parallel scan in chunks of every small
// size on one to three threads (chunk_threads_test.cc).  A seam added here
// reaches both; a file may add rows of its own.
#ifndef MTALLY_TESTS_SEAM_CASES_H_
#define MTALLY_TESTS_SEAM_CASES_H_

#include <ostream>
#include <string>
#include <vector>

struct SeamCase {
  const char* title;
  std::string bytes;
};

inline void PrintTo(const SeamCase& c, std::ostream* os) { *os << c.title; }

const std::vector<SeamCase>& seam_cases();

#endif  // MTALLY_TESTS_SEAM_CASES_H_
