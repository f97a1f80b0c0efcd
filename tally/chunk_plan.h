// Where a large file may be cut into chunks that are read each by itself:
// places where a piece begins whatever came before, so that a reader that
// starts there cuts the pieces as a reading from the start of the file
// does.  Right behind a newline a piece always begins.  Inside a line
// longer than the newline search, where a piece begins depends on every
// byte since the line began: such stretches are summed up on several
// threads first, and the piece starts worked out from the sums in order.
#ifndef MTALLY_TALLY_CHUNK_PLAN_H_
#define MTALLY_TALLY_CHUNK_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tally/platform.h"

// Offset right behind the last newline within LIMIT bytes before END of
// the open file FILE; 0 when there is none, -1 when a read fails.
std::int64_t behind_last_newline(platform::File file, std::int64_t end, std::int64_t limit);

// Chunk boundaries from 0 to END of the open file FILE, in order, the first
// 0 and the last END.  Each other one is right behind a newline found
// within LINE_SEARCH bytes of a multiple of CHUNK, or, in a longer line,
// the piece start that follows such a multiple.  A place that a failed
// read or a Ctrl-Z that ends the file leaves unknown gets no boundary.
// Sums up the long lines on up to THREADS threads.
std::vector<std::int64_t> plan_chunks(platform::File file, std::int64_t end, std::size_t chunk,
                                      std::int64_t line_search, unsigned threads);

#endif  // MTALLY_TALLY_CHUNK_PLAN_H_
