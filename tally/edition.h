// The two editions differ in the width of their counts, in how they class
// bytes 128 to 255 and in what a Ctrl-Z does.  MTALLY_16BIT selects mtallyd.
#ifndef MTALLY_TALLY_EDITION_H_
#define MTALLY_TALLY_EDITION_H_

#include <cstdint>

#if MTALLY_16BIT
using Count = std::int16_t;
using UCount = std::uint16_t;
// Bytes 128-255 separate words, and a Ctrl-Z ends the file wherever it stands.
inline constexpr bool kHighBytesSeparate = true;
inline constexpr bool kCtrlZEndsFile = true;
#else
using Count = std::int32_t;
using UCount = std::uint32_t;
// Bytes 128-255 are word bytes; a Ctrl-Z inside a line ends only that piece.
inline constexpr bool kHighBytesSeparate = false;
inline constexpr bool kCtrlZEndsFile = false;
#endif

// Counts wrap at their width.  The sum is done unsigned, where wrapping is
// defined, and converted back (modular since C++20).
inline Count wrap_add(Count a, Count b) {
  return static_cast<Count>(static_cast<UCount>(static_cast<UCount>(a) + static_cast<UCount>(b)));
}

// A word is a run of bytes greater than 32.  mtallyd compares bytes as
// signed, so 128-255 are negative and never word bytes.
inline bool is_word_byte(char c) {
  if constexpr (kHighBytesSeparate)
    return static_cast<signed char>(c) > 32;
  else
    return static_cast<unsigned char>(c) > 32;
}

#endif  // MTALLY_TALLY_EDITION_H_
