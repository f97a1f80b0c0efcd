// Threads with a small stack, for the parallel scan's workers and the chunk
// planner's helpers.  A window scan and a merge into the list go a few KiB
// deep; the system's default stack, often 8 MiB, would be address space
// that the threads never touch but that counts against a limit on it.
#ifndef MTALLY_TALLY_THREADS_H_
#define MTALLY_TALLY_THREADS_H_

#include "tally/platform.h"

using Thread = platform::Thread;

// Starts RUN(ARG) on a thread of its own; false when the system gives no
// thread.  Every thread of the program is started here and joined by
// join_thread.
bool start_thread(Thread& thread, void* (*run)(void*), void* arg);
void join_thread(Thread thread);

#endif  // MTALLY_TALLY_THREADS_H_
