// The last byte C among N bytes: memrchr's job, which not every C library
// does (Windows has none).  glibc's is vectorised and used where it exists;
// elsewhere eight bytes a step from the end.
#ifndef MTALLY_TALLY_LAST_BYTE_H_
#define MTALLY_TALLY_LAST_BYTE_H_

#include <cstddef>
#include <cstring>

#include "tally/cpu.h"

// Null when none of the N bytes at P is C.
inline const char* last_byte_portable(const char* p, std::size_t n, char c) {
  while (n >= 8 && !has_byte(load_word(p + n - 8), c)) n -= 8;
  while (n > 0)
    if (p[--n] == c) return p + n;
  return nullptr;
}

inline const char* last_byte(const char* p, std::size_t n, char c) {
#if defined(__GLIBC__)
  return static_cast<const char*>(memrchr(p, c, n));
#else
  return last_byte_portable(p, n, c);
#endif
}

#endif  // MTALLY_TALLY_LAST_BYTE_H_
