// The text-mode rules by which every reader of the program takes a file
// apart, written once: the piece, the Ctrl-Z, the carriage return, and the
// phrase that makes a piece count.
//
// A file is read in pieces: the text up to and including the next newline,
// at most kPieceMax bytes of it.  Carriage returns are dropped as the file
// is read and take no room in a piece.  A Ctrl-Z ends the file in mtallyd;
// in mtallyp it ends the file where a piece would begin and otherwise only
// the piece it stands in.
#ifndef MTALLY_TALLY_TEXT_RULES_H_
#define MTALLY_TALLY_TEXT_RULES_H_

#include <cstddef>
#include <cstring>

#include "tally/edition.h"

// The piece reader (read_piece, for the area list) reads into a buffer of
// this size; a piece fills at most kPieceMax bytes of it and is ended by a
// zero byte.
inline constexpr int kLineBuffer = 512;
inline constexpr std::size_t kPieceMax = kLineBuffer - 2;
// The byte that ends the text of a file read in text mode.
inline constexpr char kCtrlZ = 26;

// The column of offset AT in its piece, when its line began at LINE_START:
// a line longer than a piece goes on in a new piece every kPieceMax bytes.
constexpr std::size_t piece_column(std::size_t at, std::size_t line_start) {
  return (at - line_start) % kPieceMax;
}

// Whether a Ctrl-Z at COLUMN of its piece ends the file (else it ends only
// its piece, as a newline would).
constexpr bool ctrl_z_ends_file(std::size_t column) { return kCtrlZEndsFile || column == 0; }

// The bytes that the window reader must deal with before a window can be
// searched as it stands: a Ctrl-Z, and a carriage return that no newline
// follows (one before its newline ends its line's text and can stay).
// NEXT is the byte behind C, or 0 when it is not known yet.  Every search
// that stops at these bytes, at every vector level, is tested against this.
constexpr bool stops_search(char c, char next) { return c == kCtrlZ || (c == '\r' && next != '\n'); }

// The phrase that makes a piece count, and where in it the piece search
// looks first: its first and its last byte, an 'n' fourteen bytes before
// another, are rare together in other text, and the first is the byte the
// search has at hand.
inline constexpr char kPhrase[] = "new messages in";
inline constexpr std::size_t kPhraseLen = sizeof kPhrase - 1;
inline constexpr std::size_t kCandidateFirst = 0;
inline constexpr std::size_t kCandidateLast = kPhraseLen - 1;
static_assert(kPhrase[kCandidateFirst] == 'n' && kPhrase[kCandidateLast] == 'n');

inline bool is_phrase(const char* p) { return std::memcmp(p, kPhrase, kPhraseLen) == 0; }

// Whether a phrase that begins at COLUMN of its piece lies wholly in it (a
// piece boundary that cuts it in two hides it).
constexpr bool phrase_fits(std::size_t column) { return column + kPhraseLen <= kPieceMax; }

// The count of a counted piece starts at its seventh byte.
inline constexpr std::size_t kCountAt = 6;

#endif  // MTALLY_TALLY_TEXT_RULES_H_
