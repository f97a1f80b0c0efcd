#include "tally/log_scan.h"

#include "tally/output.h"
#include "tally/parallel_scan.h"
#include "tally/report.h"
#include "tally/tally.h"
#include "tally/text_file.h"
#include "tally/window_scan.h"

Count count_log(TextFile* log, AreaNode*& head) {
  struct Counter {
    AreaNode* head;
    Count found = 0;
  } counter{head};
  // The traces follow the pieces one by one, so -D reads in order.
  if (!options.debug) scan_chunks(log, counter.head, counter.found);
  TextWindow window;
  while (log->next_window(window)) {
    scan_window(
        window,
        [](void* context, const char* name, std::size_t len, Count count) {
          Counter* c = static_cast<Counter*>(context);
          c->found = wrap_add(c->found, 1);
          c->head = add_entry(c->head, name, len, count);
        },
        &counter);
  }
  head = counter.head;
  return counter.found;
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
