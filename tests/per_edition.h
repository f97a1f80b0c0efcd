// For tables of test cases whose expectation differs between the editions:
// one row holds both, and the test takes this edition's.
#ifndef MTALLY_TESTS_PER_EDITION_H_
#define MTALLY_TESTS_PER_EDITION_H_

#include <utility>

// P for mtallyp, D for mtallyd.
template <typename T>
T per_edition(T p, T d) {
  return MTALLY_16BIT ? std::move(d) : std::move(p);
}

#endif  // MTALLY_TESTS_PER_EDITION_H_
