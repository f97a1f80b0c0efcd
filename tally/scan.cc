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

// Most text holds no candidate: 64 offsets are looked at in one step.
__attribute__((target("avx2"))) std::size_t find_phrase_avx2(const char* d, std::size_t from,
                                                              std::size_t size) {
  std::size_t i = from;
  const __m256i w = _mm256_set1_epi8('w');
  const __m256i g = _mm256_set1_epi8('g');
  for (; i + 64 + kPhraseLen <= size; i += 64) {
    __m256i low = _mm256_and_si256(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 2)), w),
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 9)), g));
    __m256i high = _mm256_and_si256(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 34)), w),
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 41)), g));
    __m256i any = _mm256_or_si256(low, high);
    if (_mm256_testz_si256(any, any)) continue;
    std::ptrdiff_t found = first_phrase(d, i, static_cast<unsigned>(_mm256_movemask_epi8(low)));
    if (found < 0) found = first_phrase(d, i + 32, static_cast<unsigned>(_mm256_movemask_epi8(high)));
    if (found >= 0) return static_cast<std::size_t>(found);
  }
  return find_phrase_sse2(d, i, size);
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

// End of the run of word bytes that begins at FROM, LIMIT at the latest.
// May read 15 bytes behind LIMIT.
std::size_t word_end(const char* d, std::size_t from, std::size_t limit) {
#if MTALLY_X86
  const __m128i space = _mm_set1_epi8(32);
  for (; from < limit; from += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + from));
    // Bytes that end a word: up to 32, compared unsigned in mtallyp and
    // signed in mtallyd (where 128-255 are negative).
    __m128i ends = kHighBytesSeparate ? _mm_cmpgt_epi8(v, space)
                                      : _mm_cmpeq_epi8(_mm_max_epu8(v, space), space);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ends));
    if (kHighBytesSeparate) mask = ~mask & 0xffffu;
    if (mask) return std::min(from + static_cast<std::size_t>(__builtin_ctz(mask)), limit);
  }
  return limit;
#else
  while (from < limit && is_word_byte(d[from])) ++from;
  return from;
#endif
}

using PhraseFinder = std::size_t (*)(const char*, std::size_t, std::size_t);

PhraseFinder pick_phrase_finder() {
#if MTALLY_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return find_phrase_avx2;
  return find_phrase_sse2;
#else
  return find_phrase_bytewise;
#endif
}

const PhraseFinder find_phrase = pick_phrase_finder();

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

// The window begins with a piece, and a piece ends behind a newline or
// kPiece bytes after the start of its line's first piece.  Each match of the
// phrase is mapped to the piece that holds it: a match that runs over the
// end of its piece is no match, and only the first match of a piece counts,
// if no zero byte stands before it in the piece.
void scan_window(TextWindow window, CountedPieceSink sink, void* context) {
  char* d = window.data;
  const std::size_t size = window.size;
  std::size_t line = 0;          // start of the line of the last match
  std::size_t looked_back = 0;   // no newline between LINE and here
  std::size_t last_piece = size; // the piece of the last match (none yet)
  for (std::size_t at = 0; (at = find_phrase(d, at, size)) < size; ++at) {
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
    Count count = read_count(d + piece + kCountAt);
    // One byte behind the phrase is skipped, whatever it is, unless the
    // phrase ends the piece's text (at its end, at a zero byte or with the
    // newline, behind which nothing of the piece is left); the name runs to
    // the first non-word byte or to the end of the piece.
    const std::size_t piece_end = std::min(piece + kPiece, size);
    std::size_t name = at + kPhraseLen;
    if (name < piece_end && d[name] != '\0' && d[name] != '\n') ++name;
    const std::size_t end = word_end(d, name, piece_end);
    const char kept = d[end];
    d[end] = '\0';
    sink(context, d + name, count);
    d[end] = kept;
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
        [](void* context, const char* name, Count count) {
          Counter* c = static_cast<Counter*>(context);
          c->found = wrap_add(c->found, 1);
          c->head = add_entry(c->head, name, count);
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
