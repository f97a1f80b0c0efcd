/*
 * Tallies a log into the area list, then reports and frees that list. count_log lets the chunk
 * threads count what they can and reads the rest through a WindowReader, both adding to one list
 * and one total. scan_log has traverse print the list before deltree releases it, and compares the
 * two counts.
 */
#include "tally/log_scan.h"

#include <algorithm>
#include <cstdint>

#include "tally/count_and_name.h"
#include "tally/log_pieces.h"
#include "tally/output.h"
#include "tally/report.h"
#include "tally/tally.h"

Count count_log(FileSource* log, AreaNode*& head, const ScanSettings& settings) {
  Count found = 0;
  std::uint64_t skip = 0;  // pieces the chunks have counted already
  // The traces follow the pieces one by one, so -D reads in order.
  if (!options.debug && log->regular_size() >= 0) {
    const ChunkScan chunks = scan_chunks(*log, head, found, settings);
    if (chunks.ended) return found;
    if (chunks.counted_to > 0) log->start_at(chunks.counted_to);
    skip = chunks.skip;
  }
  WindowReader reader(*log, settings.block);
  TextWindow window;
  while (reader.next_window(window)) {
    for_each_counted_batch(window, [&](const CountedPiece* pieces, std::size_t n) {
      if (skip) {
        // The skip can span several batches: with 5 left, a batch of 3 is passed over whole, and
        // the next, of 4, loses its first 2.
        const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, n));
        skip -= skipped;
        pieces += skipped;
        n -= skipped;
      }
      found = wrap_add(found, static_cast<Count>(n));
      head = add_entries(head, pieces, n);
    });
  }
  return found;
}

void scan_log(FileSource* log, AreaNode* head, const ScanSettings& settings) {
  if (options.debug) errors << "starting scan" << eol;
  const Count found = count_log(log, head, settings);
  if (options.debug) errors << "scan done, found " << found << " entries" << eol;
  Count printed = traverse(head);
  Count released = deltree(head);
  if (released != printed)
    errors << "Traverse was " << printed << " and deltree was " << released << " ???" << eol;
}
