#include "tally/log_scan.h"

#include "tally/output.h"
#include "tally/parallel_scan.h"
#include "tally/report.h"
#include "tally/tally.h"
#include "tally/text_file.h"
#include "tally/window_scan.h"

Count count_log(TextFile* log, AreaNode*& head) {
  Count found = 0;
  // The traces follow the pieces one by one, so -D reads in order.
  if (!options.debug) scan_chunks(log, head, found);
  TextWindow window;
  while (log->next_window(window)) {
    for_each_counted(window, [&](const CountedPiece& p) {
      found = wrap_add(found, 1);
      head = add_entry(head, p.name, p.len, p.count);
    });
  }
  return found;
}

void scan_log(TextFile* log, AreaNode* head) {
  if (options.debug) errors << "starting scan" << eol;
  const Count found = count_log(log, head);
  if (options.debug) errors << "scan done, found " << found << " entries" << eol;
  Count printed = traverse(head);
  Count released = deltree(head);
  if (released != printed)
    errors << "Traverse was " << printed << " and deltree was " << released << " ???" << eol;
}
