// The last byte C among N bytes, eight bytes a step from the end: what
// platform::last_byte does where the C library has no memrchr (Windows).
#ifndef MTALLY_TALLY_LAST_BYTE_H_
#define MTALLY_TALLY_LAST_BYTE_H_

#include <cstddef>

#include "tally/bits.h"

// Null when none of the N bytes at P is C.
inline const char* last_byte_portable(const char* p, std::size_t n, char c) {
  while (n >= 8 && !has_byte(load_word(p + n - 8), c)) n -= 8;
  while (n > 0)
    if (p[--n] == c) return p + n;
  return nullptr;
}

#endif  // MTALLY_TALLY_LAST_BYTE_H_
