// The program-wide state of a run (the options, the longest name, the
// vector level, the two output streams), put
// back as at program start.  The unit tests, the reader and parallel-scan
// tests and the fuzz harness all start each case from here, so that no case
// sees what the one before it left.
#ifndef MTALLY_TESTS_RUN_STATE_H_
#define MTALLY_TESTS_RUN_STATE_H_

#include "tally/cpu.h"
#include "tally/output.h"
#include "tally/tally.h"

inline void reset_run_state() {
  options = RunOptions{};
  max_name_len = 0;
  int best = 0;
  while (vector_level_supported(static_cast<VectorLevel>(best + 1))) ++best;
  set_vector_level(static_cast<VectorLevel>(best));
  for (Output* o : {&report, &errors}) {
    o->failed = false;
    o->len = 0;
  }
}

#endif  // MTALLY_TESTS_RUN_STATE_H_
