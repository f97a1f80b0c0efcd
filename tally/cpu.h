// What the processor offers, and which of the vector implementations the
// reader's and the scan's searches use.  Each search has one implementation
// per VectorLevel; all of them find the same bytes, and tests run each.
//
// MTALLY_X86 is 1 where the x86 intrinsics are compiled in: on x86-64,
// unless MTALLY_PORTABLE asks for the plain C++ code only.
#ifndef MTALLY_TALLY_CPU_H_
#define MTALLY_TALLY_CPU_H_

#include <cstdint>

#include "tally/bits.h"

#if defined(__x86_64__) && !MTALLY_PORTABLE
#define MTALLY_X86 1
#include <immintrin.h>
#else
#define MTALLY_X86 0
#endif

enum class VectorLevel {
  kBytewise,  // plain C++, a byte at a time
  kSse2,      // 16 bytes a step; every x86-64 processor has it
  kAvx2,      // 32 or 64 bytes a step
};

// The level in use: the best one this processor supports, unless a test has
// set another.  Safe to call from several threads.
VectorLevel vector_level();

// Whether this build and this processor can run LEVEL.
bool vector_level_supported(VectorLevel level);

// For tests: makes LEVEL, which must be supported, the level in use.
void set_vector_level(VectorLevel level);

const char* vector_level_name(VectorLevel level);

#endif  // MTALLY_TALLY_CPU_H_
