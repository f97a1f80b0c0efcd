// The log scan on several threads: the pool.  A large regular file is cut
// into chunks at places where a piece begins whatever came before
// (chunk_plan.h: right behind a newline, or inside a long line where the
// reading in order begins a piece).  Each chunk is read and scanned by
// itself on a worker thread, by the same window reader and window scan as
// the reading in order, into a tally of its own (chunk_tally.h); the
// tallies are added to the list strictly in file order, so the list comes
// out exactly as one reading from start to end makes it.
#ifndef MTALLY_TALLY_PARALLEL_SCAN_H_
#define MTALLY_TALLY_PARALLEL_SCAN_H_

#include <cstddef>
#include <cstdint>

#include "tally/edition.h"
#include "tally/tally.h"
#include "tally/text_file.h"

// How the file is cut and how many threads read it.  The defaults suit the
// programs; tests make chunks of a few bytes so that chunk boundaries fall
// on every kind of place.
struct ParallelSettings {
  unsigned threads = 0;                         // 0: one per CPU this process may use, one per 8 MiB at most
  std::size_t chunk = 0;                        // bytes per chunk; 0: chosen from the size
  std::int64_t min_size = 32 << 20;             // smaller files are read sequentially
  std::size_t block = TextFile::kDefaultBlock;  // size of a chunk's reads
  // A chunk begins behind a newline found within this many bytes of its
  // place; in a longer line it begins where a piece begins.
  std::int64_t line_search = 64 * 1024;
  // Called once the chunks are planned, before any is read, and once they
  // have all been read, before the reading in order goes on behind them:
  // tests change the file there as a writer could while the scan runs.
  void (*after_planning)(void* context) = nullptr;
  void (*after_chunks)(void* context) = nullptr;
  void* context = nullptr;
};
extern ParallelSettings parallel_settings;

// Counts the lines of LOG, which nothing has read yet, on worker threads
// when LOG is a regular file of at least min_size bytes and there are two
// CPUs or more that it may run on and CPU time for them (or `threads` is
// set); otherwise does nothing.  What the workers need is had before they
// start: where memory for one is lacking there are fewer, and with none
// the file is left to the reading in order.  Adds to HEAD and to FOUND, the
// number of counted pieces, as the sequential scan does.  Returns the
// number of threads that read chunks (the calling one included), 0 when
// the scan left the whole file to the reading in order.
//
// Only the lines that were complete when the scan started are read here.
// Afterwards LOG reads on sequentially behind them (the file may have
// grown), or has ended: at a Ctrl-Z that ends the file, or at a failed read
// (LOG then reports failed()), in which case nothing behind the failure has
// been counted.  Where memory runs short for a chunk's tally, or for the
// list while a chunk is merged, the scan in chunks ends behind the chunks
// merged: LOG then reads on from there.
unsigned scan_chunks(TextFile* log, AreaNode*& head, Count& found);

#endif  // MTALLY_TALLY_PARALLEL_SCAN_H_
