// A file that is read through a mapping and cut short while it is read
// makes the kernel raise SIGBUS at the first touch of a page behind the new
// end.  guarded() runs a piece of work so that such a fault ends the work
// early instead of the process: the caller then ends the reading as a
// failed read at that point.  Each thread has its own guard; work outside
// any guard dies of the signal as before.
//
// The work must be written for being cut off at any load from the mapping:
// no lock held, no allocation in flight, nothing half-written that is used
// afterwards.  The readers keep to that by touching the mapping only in the
// searches and the window scan, which write nothing but their own results.
#ifndef MTALLY_TALLY_FAULT_GUARD_H_
#define MTALLY_TALLY_FAULT_GUARD_H_

// Runs WORK(CONTEXT); false when a SIGBUS ended it.
bool guarded(void (*work)(void* context), void* context);

#endif  // MTALLY_TALLY_FAULT_GUARD_H_
