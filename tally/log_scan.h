// The log-line rule: a piece that holds the phrase "new messages in" before
// its first zero byte counts, with the count read from its seventh byte and
// the area name behind the phrase.  The window reader finds the pieces that
// count (find_pieces, phrase_search.h); scan_window reads their counts and
// names; scan_log runs it all over a whole log.
#ifndef MTALLY_TALLY_LOG_SCAN_H_
#define MTALLY_TALLY_LOG_SCAN_H_

#include <cstddef>

#include "tally/edition.h"
#include "tally/text_file.h"

struct AreaNode;

// Called once per counted piece, in file order.  NAME, of LEN bytes, lies
// in the window (no zero byte ends it) and is valid only during the call.
using CountedPieceSink = void (*)(void* context, const char* name, std::size_t len, Count count);

// Calls SINK for every counted piece of WINDOW.  Only reads the window.
void scan_window(TextWindow window, CountedPieceSink sink, void* context);

// Reads LOG to its end and adds every counted piece to the list at HEAD,
// on several threads where that pays (parallel_scan.h).  Returns the number
// of counted pieces.  Prints nothing but the traces of -D.
Count count_log(TextFile* log, AreaNode*& head);

// Reads a decimal number the way atol does: leading white space, one
// optional sign, digits up to the first non-digit, 32 bits wrapping.
// mtallyd keeps the low 16 bits.
Count read_count(const char* text);

// Reads LOG to its end, adds every counted piece to the list that HEAD
// begins (null: none yet), prints the report and releases the list.  Leaves
// LOG open; LOG->failed() tells whether it was read to its end.
void scan_log(TextFile* log, AreaNode* head);

#endif  // MTALLY_TALLY_LOG_SCAN_H_
