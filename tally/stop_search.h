// The search for the bytes that stop the window reader's plain way
// (stops_search in text_rules.h): a Ctrl-Z, or a carriage return that no
// newline follows.  One implementation per VectorLevel (tally/cpu.h); each
// finds what the scalar rule finds, on the same bytes (stop_search_test.cc).
#ifndef MTALLY_TALLY_STOP_SEARCH_H_
#define MTALLY_TALLY_STOP_SEARCH_H_

#include <cstddef>

// Offset of the first byte in [FROM, TO) of D that stops the search, TO
// when there is none.  A carriage return in the last byte counts: the byte
// behind it is not known yet.  Reads nothing at or behind TO.
std::size_t find_stop(const char* d, std::size_t from, std::size_t to);

#endif  // MTALLY_TALLY_STOP_SEARCH_H_
