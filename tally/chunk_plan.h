// Where a large file may be cut into chunks that are read each by itself:
// right behind a newline, where a piece begins whatever came before, so
// that a reader that starts there cuts the pieces as a reading from the
// start of the file does (a Ctrl-Z that ended the file before such a place
// is the chunk's reader's to meet).  Anywhere else the piece boundaries
// depend on every byte since the line began, so no chunk begins there.
#ifndef MTALLY_TALLY_CHUNK_PLAN_H_
#define MTALLY_TALLY_CHUNK_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tally/file_source.h"

// Chunk boundaries of the regular file LOG, of its size at the open, in
// order, read through ranges of it: the first 0,
// each other one right behind a newline, the first newline found within
// LINE_SEARCH bytes from a planned place (a place without one gets no
// boundary, and the chunk before it grows), the last right behind the
// last newline within LINE_SEARCH bytes before the size, where the chunks end
// (the last line may be incomplete, and the reading in order takes what
// lies behind them).  The places: FIRSTS of them FIRST apart (0: CHUNK),
// then each twice the one before until they are CHUNK apart, so that a
// reading that ends early in a chunk has read no more than half of what
// lies before it.  Fewer than two boundaries: no chunk to read, or a read
// failed.
std::vector<std::int64_t> plan_chunks(const FileSource& log, std::size_t chunk, std::int64_t line_search,
                                      std::size_t first = 0, std::size_t firsts = 1);

// The first place of LOG at or behind AT (which is behind FLOOR) and before
// LIMIT where a chunk may begin: right behind the first newline from the
// byte before AT on, within LINE_SEARCH bytes of it; -1 when there is none
// there or a read fails.  plan_chunks' rule for each boundary.
std::int64_t chunk_start_near(const FileSource& log, std::int64_t at, std::int64_t floor, std::int64_t limit,
                              std::int64_t line_search);

#endif  // MTALLY_TALLY_CHUNK_PLAN_H_
