// The log scan: a whole log read through the window reader
// (log_pieces.h), each window's counted pieces scanned (count_and_name.h)
// into the tally list, then the report and the release of the list.
#ifndef MTALLY_TALLY_LOG_SCAN_H_
#define MTALLY_TALLY_LOG_SCAN_H_

#include "tally/chunk_threads.h"
#include "tally/edition.h"
#include "tally/file_source.h"

struct AreaNode;

// Reads LOG, which nothing has read yet, to its end and adds every counted
// piece to the list at HEAD, on several threads where that pays
// (chunk_threads.h).  Returns the number of counted pieces.  Prints nothing
// but the traces of -D.
Count count_log(FileSource* log, AreaNode*& head, const ScanSettings& settings = ScanSettings{});

// Reads LOG to its end, adds every counted piece to the list that HEAD
// begins (null: none yet), prints the report and releases the list.  Leaves
// LOG open; LOG->failed() tells whether it was read to its end.  SETTINGS
// are for tests.
void scan_log(FileSource* log, AreaNode* head, const ScanSettings& settings = ScanSettings{});

#endif  // MTALLY_TALLY_LOG_SCAN_H_
