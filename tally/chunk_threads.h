// The log scan on several threads: the pool.  A large regular file is cut
// into chunks right behind newlines (chunk_plan.h).  Each chunk is read and
// scanned by itself on a worker thread, by the same window reader and
// window scan as the reading in order, into a tally of its own
// (chunk_tally.h); the pieces behind the first name that its bounded tally
// cannot hold go to records, handed over in blocks of bounded size (but
// for those of names it holds, without an area list).  The tallies, then
// their chunks' records, are added to the list strictly in file order, by
// one thread at a time, so the list comes out exactly as one reading from
// start to end makes it.  Once records come, the chunks taken are short
// ones, so that the list's thread takes records from every reader in turn.
//
// A chunk that a Ctrl-Z ends is the last: the file ends there.  One that
// is otherwise not counted whole (a read fails, the file ends early, memory
// for its tally runs short) ends the scan in chunks: at its start, the
// chunks before it merged, and the reading in order goes on from there and
// meets whatever stopped the chunk as it would have anyway; or, where its
// records have begun to go into the list, behind them, where the reading in
// order tries the read that failed once more.  The threads hold at most
// their readers, stacks, record blocks and bounded tallies (kThreadMemory
// each) more than the reading in order.  What the list asks for as it
// grows is had before a tally or a block of records goes in; where memory
// lacks for it, the scan in chunks ends there too, and once the threads
// have let theirs go the reading in order goes on from that chunk's start,
// past its pieces already in the list.
#ifndef MTALLY_TALLY_CHUNK_THREADS_H_
#define MTALLY_TALLY_CHUNK_THREADS_H_

#include <cstddef>
#include <cstdint>

#include "tally/chunk_tally.h"
#include "tally/edition.h"
#include "tally/file_source.h"
#include "tally/log_pieces.h"
#include "tally/tally.h"

// How the file is cut and how many threads read it.  The defaults suit the
// programs; tests make chunks and tallies of a few bytes and names so that
// chunk boundaries and the handing over to the reading in order fall on
// every kind of place; and blocks of records of a piece or two, so that
// they are handed over at every kind of place.
struct ScanSettings {
  unsigned threads = 0;                             // 0: scan_threads() of the usable CPUs
  std::size_t chunk = 0;                            // bytes per chunk; 0: chosen from the size
  std::size_t first_chunk = 0;                      // the first chunk, doubling up to chunk; 0: chunk
  std::int64_t min_size = 32 << 20;                 // smaller files are read in order
  std::size_t block = WindowReader::kDefaultBlock;  // size of the reads, in chunks and in order
  std::int64_t line_search = 64 * 1024;             // a chunk begins behind a newline this near its place
  std::size_t max_names = ChunkTally::kMaxNames;    // a chunk tally's bounds
  std::size_t max_name_bytes = ChunkTally::kMaxNameBytes;
  std::size_t record_pieces = RecordBlock::kPieces;  // pieces per block of records
  std::int64_t record_chunk = 128 * 1024;            // about this much a chunk, once records come
  // A chunk's first records that look for their names in its tally; the
  // rest do only where one in eight of those found it there.
  std::size_t known_trial = 256;
  // The merge of this number (from 0, tallies and blocks of records in the
  // order they go into the list) finds memory lacking, as under a limit.
  std::size_t fail_merge = SIZE_MAX;
  // Called once the chunks are planned, before any is read, and once they
  // have all been read, before the reading in order goes on behind them:
  // tests change the file there as a writer could while the scan runs.
  void (*after_planning)(void* context) = nullptr;
  void (*after_chunks)(void* context) = nullptr;
  void* context = nullptr;
};

// What a thread of the pool holds beyond the reading in order, at most: its
// window reader (the block and a hit for every piece of a window, about
// 400 KiB), its stack (128 KiB), its four record blocks (64 KiB each) and
// its share of the chunk tallies (threads + 2 of them, about 240 KiB each;
// as many again where memory allows them).
// tests/faults_test.cc holds the program to it under address-space limits,
// and to the report wherever one CPU gives it: the list's growth that the
// threads leave no room for is left to the reading in order.
inline constexpr std::size_t kThreadMemory = 1 << 20;

// How many threads the defaults use for a regular file of SIZE bytes with
// CPUS processors to run on: one per CPU, one per 8 MiB of file at most, 32
// at most; fewer than two means the file is read in order.
unsigned scan_threads(std::int64_t size, unsigned cpus);

struct ChunkScan {
  // The chunks counted end here: where a line begins, or where a read of a
  // chunk whose records went into the list failed.
  std::int64_t counted_to = 0;
  // The counted pieces from counted_to on that are in the list already: a
  // chunk's first, which went in before the list lacked the memory to grow
  // while the threads held theirs.
  std::uint64_t skip = 0;
  bool ended = false;    // a Ctrl-Z ended the file: nothing behind it is read
  unsigned threads = 0;  // threads that read chunks (the calling one included), 0: none
};

// Counts the lines of the regular file LOG, which nothing has read yet,
// from its start on worker threads, when its size at the open is at least
// settings.min_size and there are threads for it; adds them to HEAD and
// FOUND, the number of counted pieces, as the reading in order would.
// Returns how far it counted: the reading in order goes on from there.
// What the workers need is had before they start: where memory for one is
// lacking there are fewer, and with fewer than two the file is left to the
// reading in order; so is the rest from a chunk the list lacks memory for.
// Only the lines that were complete when the scan started are read here.
ChunkScan scan_chunks(const FileSource& log, AreaNode*& head, Count& found, const ScanSettings& settings);

#endif  // MTALLY_TALLY_CHUNK_THREADS_H_
