// The window scan: the count and the area name of each counted piece that
// the window reader has found in a window (TextWindow::hits).  Both the
// reading in order (log_scan.cc) and the chunks on worker threads
// (parallel_scan.cc) scan their windows with it.
#ifndef MTALLY_TALLY_WINDOW_SCAN_H_
#define MTALLY_TALLY_WINDOW_SCAN_H_

#include <cstddef>

#include "tally/edition.h"
#include "tally/text_file.h"

// Called once per counted piece, in file order.  NAME, of LEN bytes, lies
// in the window (no zero byte ends it) and is valid only during the call.
using CountedPieceSink = void (*)(void* context, const char* name, std::size_t len, Count count);

// Calls SINK for every counted piece of WINDOW.  Only reads the window,
// and up to kWindowScanReadsBehind bytes behind it.
void scan_window(TextWindow window, CountedPieceSink sink, void* context);
// The name's end is looked for 32 bytes a step.
inline constexpr std::size_t kWindowScanReadsBehind = 31;

// The count of a counted piece, by the rule of read_count.  Nearly every
// count is a few digits at the seventh byte, right there or behind a few
// blanks: those are read with a handful of operations on 8 bytes, without
// a loop; anything else (other white space, a sign, no digit, 8 blanks or
// 8 digits or more) goes to read_count.  Reads 16 bytes at P.
Count count_at(const char* p);

// Reads a decimal number the way atol does: leading white space, one
// optional sign, digits up to the first non-digit, 32 bits wrapping.
// mtallyd keeps the low 16 bits.
Count read_count(const char* text);

#endif  // MTALLY_TALLY_WINDOW_SCAN_H_
