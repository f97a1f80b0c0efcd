#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tally/output.h"
#include "tally/tally.h"
#include "tally/log_scan.h"
#include "tally/text_file.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr char kPhrase[] = "new messages in";
constexpr std::size_t kPhraseLen = sizeof kPhrase - 1;
// The count of a counted line starts at its seventh byte.
constexpr std::size_t kCountAt = 6;
constexpr std::size_t kPiece = kPieceMax;

bool is_phrase(const char* p) { return std::memcmp(p, kPhrase, kPhraseLen) == 0; }

// The phrase collectors: each puts the offsets of candidates for the phrase,
// in file order, into FOUND, kBatch of them at most, and returns how many
// there are.  A candidate lies wholly in [FROM, SIZE); every occurrence of
// the phrase there is a candidate, and the caller compares the whole
// phrase.  FROM is moved on to where the next call goes on, SIZE when the
// text has been searched to its end.
constexpr std::size_t kBatch = 256;

// The phrase finders: each returns the offset of the first occurrence of
// the phrase that lies wholly in [from, size), or SIZE when there is none.
// The vector ones look for 'w' and 'g' (and 'n') at their places in the
// phrase at many offsets at once, and compare the whole phrase only where
// they all stand.
std::size_t find_phrase_bytewise(const char* d, std::size_t from, std::size_t size) {
  if (size < kPhraseLen) return size;
  for (std::size_t i = from; i + kPhraseLen <= size; ++i)
    if (d[i + 2] == 'w' && is_phrase(d + i)) return i;
  return size;
}

#if defined(__x86_64__)
#define MTALLY_X86 1

// The offset of the first phrase among the candidates in MASK, offsets from
// AT on; -1 when none is one.
inline std::ptrdiff_t first_phrase(const char* d, std::size_t at, unsigned mask) {
  for (; mask; mask &= mask - 1) {
    std::size_t i = at + static_cast<std::size_t>(__builtin_ctz(mask));
    if (is_phrase(d + i)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::size_t find_phrase_sse2(const char* d, std::size_t from, std::size_t size) {
  std::size_t i = from;
  const __m128i n = _mm_set1_epi8('n');
  const __m128i w = _mm_set1_epi8('w');
  const __m128i g = _mm_set1_epi8('g');
  for (; i + 16 + kPhraseLen <= size; i += 16) {
    __m128i at_n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i at_w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 2));
    __m128i at_g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 9));
    __m128i hits = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(at_n, n), _mm_cmpeq_epi8(at_w, w)),
                                 _mm_cmpeq_epi8(at_g, g));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask) {
      std::ptrdiff_t found = first_phrase(d, i, mask);
      if (found >= 0) return static_cast<std::size_t>(found);
    }
  }
  return find_phrase_bytewise(d, i, size);
}

// The 32 offsets from P on that have 'w' and 'g' at their places in the
// phrase, as a mask.
__attribute__((target("avx2"))) inline std::uint32_t phrase_candidates_avx2(const char* p) {
  auto at = [p](std::size_t k) { return reinterpret_cast<const __m256i*>(p + k); };
  __m256i hits = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(at(2)), _mm256_set1_epi8('w')),
                                  _mm256_cmpeq_epi8(_mm256_loadu_si256(at(9)), _mm256_set1_epi8('g')));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}

// Looks at 64 offsets in one step, for 'w' and 'g' at their places in the
// phrase.  Taking the candidates without a branch where it can, and handing
// them over in batches, spares the branch mispredictions that a call per
// occurrence would cost.
__attribute__((target("avx2"))) std::size_t collect_phrases_avx2(const char* d, std::size_t& from,
                                                                 std::size_t size, std::size_t* found) {
  // A step writes at most 64 offsets.
  std::size_t i = from;
  std::size_t n = 0;
  for (; i + 64 + kPhraseLen <= size && n + 64 <= kBatch; i += 64) {
    std::uint64_t mask = phrase_candidates_avx2(d + i) | std::uint64_t{phrase_candidates_avx2(d + i + 32)} << 32;
    // Nearly every step holds no candidate, one or two: two are taken
    // without a branch (an offset is written in any case and counted only
    // when it is one), more in a loop.
    constexpr std::uint64_t kNone = std::uint64_t{1} << 63;
    found[n] = i + static_cast<std::size_t>(__builtin_ctzll(mask | kNone));
    n += static_cast<std::size_t>(mask != 0);
    mask &= mask - 1;
    found[n] = i + static_cast<std::size_t>(__builtin_ctzll(mask | kNone));
    n += static_cast<std::size_t>(mask != 0);
    mask &= mask - 1;
    for (; mask; mask &= mask - 1) found[n++] = i + static_cast<std::size_t>(__builtin_ctzll(mask));
  }
  if (n + 64 <= kBatch && i + 64 + kPhraseLen > size) {
    // Fewer than 64 offsets are left.
    for (; i + kPhraseLen <= size; ++i)
      if (d[i + 2] == 'w' && is_phrase(d + i)) found[n++] = i;
    i = size;
  }
  from = i;
  return n;
}
#endif

// Start of the line that holds offset AT: behind the last newline in
// [from, at), or LINE when there is none.
std::size_t line_start_since(const char* d, std::size_t from, std::size_t at, std::size_t line) {
#if MTALLY_X86
  const __m128i lf = _mm_set1_epi8('\n');
  for (; at >= from + 16; at -= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at - 16));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    if (mask) return at - 16 + static_cast<std::size_t>(32 - __builtin_clz(mask));
  }
#endif
  for (; at > from; --at)
    if (d[at - 1] == '\n') return at;
  return line;
}

// True when a zero byte stands in [from, to).  May read 15 bytes behind TO.
bool has_zero(const char* d, std::size_t from, std::size_t to) {
#if MTALLY_X86
  const __m128i zero = _mm_setzero_si128();
  for (; from < to; from += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + from));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    if (to - from < 16) mask &= (1u << (to - from)) - 1;
    if (mask) return true;
  }
  return false;
#else
  return std::memchr(d + from, '\0', to - from) != nullptr;
#endif
}

#if MTALLY_X86
// The bytes of V that end a word, as a mask: bytes up to 32, compared
// unsigned in mtallyp and signed in mtallyd (where 128-255 are negative).
inline unsigned word_ends(__m128i v) {
  const __m128i space = _mm_set1_epi8(32);
  if (kHighBytesSeparate) return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, space))) & 0xffffu;
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, space), space)));
}
#endif

// End of the run of word bytes that begins at FROM, LIMIT at the latest.
// Looks at 32 bytes in one step, which holds nearly every area name, so
// that the length of a name decides no branch.  May read 31 bytes behind
// LIMIT.
std::size_t word_end(const char* d, std::size_t from, std::size_t limit) {
#if MTALLY_X86
  for (; from < limit; from += 32) {
    const __m128i* p = reinterpret_cast<const __m128i*>(d + from);
    const unsigned mask = word_ends(_mm_loadu_si128(p)) | word_ends(_mm_loadu_si128(p + 1)) << 16;
    if (mask) return std::min(from + static_cast<std::size_t>(__builtin_ctz(mask)), limit);
  }
  return limit;
#else
  while (from < limit && is_word_byte(d[from])) ++from;
  return from;
#endif
}

// A collector from one of the finders of a single occurrence.
template <std::size_t (*find)(const char*, std::size_t, std::size_t)>
std::size_t collect_phrases(const char* d, std::size_t& from, std::size_t size, std::size_t* found) {
  std::size_t n = 0;
  while (n < kBatch) {
    const std::size_t at = find(d, from, size);
    if (at == size) {
      from = size;
      break;
    }
    found[n++] = at;
    from = at + 1;
  }
  return n;
}

using PhraseCollector = std::size_t (*)(const char*, std::size_t&, std::size_t, std::size_t*);

PhraseCollector pick_phrase_collector() {
#if MTALLY_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return collect_phrases_avx2;
  return collect_phrases<find_phrase_sse2>;
#else
  return collect_phrases<find_phrase_bytewise>;
#endif
}

const PhraseCollector collect_phrases_in = pick_phrase_collector();

}  // namespace

Count read_count(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<std::uint32_t>(*p - '0');
  if (negative) value = 0u - value;
  return static_cast<Count>(static_cast<UCount>(value));
}

namespace {

std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The count of a counted piece, by the rule of read_count.  Nearly every
// count is a few digits at the seventh byte, right there or behind a few
// blanks: those are read with a handful of operations on 8 bytes, without
// a loop; anything else (other white space, a sign, no digit, 8 blanks or
// 8 digits or more) goes to read_count.  Reads 16 bytes at P.
Count count_at(const char* p) {
  // The first byte that is not a blank is the lowest one that differs from
  // a blank.
  const std::uint64_t blanks = load_word(p) ^ 0x2020202020202020ULL;
  if (!blanks) return read_count(p);
  p += __builtin_ctzll(blanks) / 8;
  const std::uint64_t w = load_word(p);
  // Each byte less '0', and a high bit in every byte that is no digit.
  const std::uint64_t digits = w - 0x3030303030303030ULL;
  const std::uint64_t not_digit =
      (digits | ((digits & 0x7f7f7f7f7f7f7f7fULL) + 0x7676767676767676ULL) | w) & 0x8080808080808080ULL;
  if ((not_digit & 0x80) || !not_digit) return read_count(p);
  // N digits (1 to 7) in the low bytes, the first one lowest.  Move them to
  // the top, so that the bytes below them are zeros, and sum them up in
  // pairs, fours and the eight.
  const int n = __builtin_ctzll(not_digit) / 8;
  std::uint64_t v = digits << (8 * (8 - n));
  v = (v * 10 + (v >> 8)) & 0x00ff00ff00ff00ffULL;
  v = (v * 100 + (v >> 16)) & 0x0000ffff0000ffffULL;
  v = (v * 10000 + (v >> 32)) & 0xffffffffULL;
  return static_cast<Count>(static_cast<UCount>(v));
}

}  // namespace

// The window begins with a piece, and a piece ends behind a newline or
// kPiece bytes after the start of its line's first piece.  Each match of the
// phrase is mapped to the piece that holds it: a match that runs over the
// end of its piece is no match, and only the first match of a piece counts,
// if no zero byte stands before it in the piece.
void scan_window(TextWindow window, CountedPieceSink sink, void* context) {
  const char* d = window.data;
  const std::size_t size = window.size;
  std::size_t line = 0;          // start of the line of the last match
  std::size_t looked_back = 0;   // no newline between LINE and here
  std::size_t last_piece = size; // the piece of the last match (none yet)
  std::size_t found[kBatch];
  for (std::size_t from = 0; from < size;) {
    const std::size_t candidates = collect_phrases_in(d, from, size, found);
    for (std::size_t k = 0; k < candidates; ++k) {
      const std::size_t at = found[k];
      if (!is_phrase(d + at)) continue;
      // The line's start: behind the last newline before the match.  The
      // bytes before LOOKED_BACK were looked at for an earlier match.
      line = line_start_since(d, looked_back, at, line);
      looked_back = at;
      const std::size_t column = (at - line) % kPiece;
      if (column + kPhraseLen > kPiece) continue;  // cut by a piece boundary
      const std::size_t piece = at - column;
      if (piece == last_piece) continue;  // not the first match of its piece
      last_piece = piece;
      if (has_zero(d, piece, at)) continue;  // behind a zero byte

      // The count starts at the piece's seventh byte and ends at the latest
      // at the phrase, which begins with a letter.
      Count count = count_at(d + piece + kCountAt);
      // One byte behind the phrase is skipped, whatever it is, unless the
      // phrase ends the piece's text (at its end, at a zero byte or with the
      // newline, behind which nothing of the piece is left); the name runs to
      // the first non-word byte or to the end of the piece.
      const std::size_t piece_end = std::min(piece + kPiece, size);
      std::size_t name = at + kPhraseLen;
      if (name < piece_end && d[name] != '\0' && d[name] != '\n') ++name;
      const std::size_t end = word_end(d, name, piece_end);
      sink(context, d + name, end - name, count);
    }
  }
}

void scan_log(TextFile* log, AreaNode* head) {
  if (options.debug) errors << "starting scan" << eol;
  struct Counter {
    AreaNode* head;
    Count found = 0;
  } counter{head};
  TextWindow window;
  while (log->next_window(window)) {
    scan_window(
        window,
        [](void* context, const char* name, std::size_t len, Count count) {
          Counter* c = static_cast<Counter*>(context);
          c->found = wrap_add(c->found, 1);
          c->head = add_entry(c->head, name, len, count);
        },
        &counter);
  }
  head = counter.head;
  if (options.debug) errors << "scan done, found " << counter.found << " entries" << eol;
  Count printed = traverse(head);
  Count released = deltree(head);
  if (released != printed)
    errors << "Traverse was " << printed << " and deltree was " << released << " ???" << eol;
}

Count traverse(const AreaNode* head) {
  max_name_len = wrap_add(max_name_len, 2);
  const Count pad = max_name_len;
  char* buf = new char[options.counts_first ? 16 : pad + 1];
  Count sum = 0;
  Count lines = 0;
  for (const AreaNode* node = head; node; node = node->next) {
    const AreaEntry* entry = node->entry;
    Count count = entry->get_count();
    lines = wrap_add(lines, 1);
    sum = wrap_add(sum, count);
    if (options.counts_first) {
      // "%9d ": right-aligned in nine columns, wider when it must be.
      char digits[kDecimalMax];
      int len = format_decimal(count, digits);
      int width = len < 9 ? 9 : len;
      std::memset(buf, ' ', static_cast<std::size_t>(width - len));
      std::memcpy(buf + width - len, digits, static_cast<std::size_t>(len));
      buf[width] = ' ';
      report << std::string_view(buf, static_cast<std::size_t>(width + 1)) << entry->get_name();
    } else {
      std::size_t len = std::strlen(entry->get_name());
      std::memcpy(buf, entry->get_name(), len);
      while (len < static_cast<std::size_t>(pad)) buf[len++] = '.';
      report << std::string_view(buf, len) << " " << count;
    }
    report << eol;
  }
  if (options.show_total) {
    report << eol;
    report << "Total " << sum << " messages in " << lines << " areas" << eol;
  }
  delete[] buf;
  return lines;
}
