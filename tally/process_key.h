// The key of the hash of area names (SipHash-2-4, siphash.h), drawn from
// the kernel's random source once per process, so that whoever writes the
// log cannot know which names collide.
#ifndef MTALLY_TALLY_PROCESS_KEY_H_
#define MTALLY_TALLY_PROCESS_KEY_H_

#include "tally/siphash.h"

// A key fresh from the system's random source, else from the clock and
// addresses: what the process's key is made of, and for the tests, which
// draw two.
SipKey draw_key();

// The process's key, made on the first call (from the system's random
// source, platform::random_bytes, else the clock and addresses) and never
// changed after.  Safe to call from several threads at once, the first
// call included.
const SipKey& process_key();

#endif  // MTALLY_TALLY_PROCESS_KEY_H_
