// The report: one line per area in list order, in one of two layouts, and
// under -t an empty line and the total line.
#ifndef MTALLY_TALLY_REPORT_H_
#define MTALLY_TALLY_REPORT_H_

#include "tally/edition.h"

struct AreaNode;

// Prints the report for the list that HEAD begins to the report stream and
// returns the number of area lines printed.  The pad width of the default
// layout is max_name_len + 2 (max_name_len is widened by 2 here).
Count traverse(const AreaNode* head);

#endif  // MTALLY_TALLY_REPORT_H_
