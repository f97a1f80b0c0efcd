#include "tally/chunk_plan.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "tally/bits.h"
#include "tally/cpu.h"
#include "tally/platform.h"
#include "tally/text_rules.h"

namespace {

constexpr std::size_t kProbe = 4096;

// Offset right behind the first newline in [from, to) of FILE; -1 when there
// is none or a read fails.
std::int64_t behind_newline(platform::File file, std::int64_t from, std::int64_t to) {
  char buf[kProbe];
  while (from < to) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(to - from, kProbe));
    const std::int64_t got = platform::read_at(file, buf, want, from);
    if (got <= 0) return -1;
    if (const void* lf = std::memchr(buf, '\n', static_cast<std::size_t>(got)))
      return from + (static_cast<const char*>(lf) - buf) + 1;
    from += got;
  }
  return -1;
}

// Inside a line longer than the newline search, a chunk may begin where a
// piece begins; where that is depends on every byte since the line began:
// the pieces are kPieceMax bytes of text, carriage returns take no room, a
// Ctrl-Z ends the piece it stands in or, where a piece would begin, the
// file (mtallyd: any Ctrl-Z ends the file).  So the stretches of the file
// before such places are summed up first, on all threads, and the place of
// the next piece start is worked out from the sums in file order.

// Where the reading stands at some place of the file: the column in the
// current piece, or the file has ended.
struct LineState {
  unsigned column = 0;
  bool ended = false;
  bool known = true;  // false after a read failed: place no chunk
};

// A stretch of the file as it moves the reading: without a newline or a
// Ctrl-Z it moves the column on by `text`; with one, what comes behind the
// first of them does not depend on what came before, unless it is a
// Ctrl-Z, which ends the file when it stands where a piece would begin.
struct Stretch {
  enum Event { kNoEvent, kNewlineFirst, kCtrlZFirst } first = kNoEvent;
  std::uint64_t text = 0;  // bytes of text before the first event
  LineState behind;        // at the stretch's end, reading from behind the event
};

LineState pass(const Stretch& st, LineState at) {
  if (at.ended || !at.known || !st.behind.known) return LineState{0, at.ended, at.known && st.behind.known};
  if (st.first == Stretch::kNoEvent)
    return LineState{static_cast<unsigned>(piece_column(at.column + st.text, 0)), false, true};
  if (st.first == Stretch::kCtrlZFirst && ctrl_z_ends_file(piece_column(at.column + st.text, 0)))
    return LineState{0, true, true};
  return st.behind;
}

// Moves S by the byte C: true when the file has ended.
bool step(Stretch& s, char c) {
  const bool event = c == '\n' || c == kCtrlZ;
  if (s.first == Stretch::kNoEvent) {
    if (c == '\r') return false;
    if (!event) {
      ++s.text;
      return false;
    }
    s.first = c == '\n' ? Stretch::kNewlineFirst : Stretch::kCtrlZFirst;
    return false;  // whether it ends the file depends on what came before
  }
  LineState& b = s.behind;
  if (c == '\r') return false;
  if (c == kCtrlZ && ctrl_z_ends_file(b.column)) return b.ended = true;
  b.column = event ? 0 : static_cast<unsigned>(piece_column(b.column + 1, 0));
  return false;
}

// Moves S over the text bytes (those that are no CR) of BYTES bytes.
void add_text(Stretch& s, std::uint64_t bytes) {
  if (s.first == Stretch::kNoEvent)
    s.text += bytes;
  else
    s.behind.column = static_cast<unsigned>(piece_column(s.behind.column + bytes, 0));
}

#if MTALLY_X86
// Moves S over the 64-byte steps from D on (N bytes in all) that hold no
// newline and no Ctrl-Z; returns how many bytes that is.
MTALLY_TARGET_AVX2 std::size_t skip_plain_avx2(const char* d, std::size_t n, Stretch& s) {
  const __m256i lf = _mm256_set1_epi8('\n'), ctrl_z = _mm256_set1_epi8(kCtrlZ), cr = _mm256_set1_epi8('\r');
  std::size_t i = 0;
  std::uint64_t text = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 32));
    const __m256i event =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, lf), _mm256_cmpeq_epi8(a, ctrl_z)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(b, lf), _mm256_cmpeq_epi8(b, ctrl_z)));
    if (!_mm256_testz_si256(event, event)) break;
    const unsigned crs =
        static_cast<unsigned>(
            std::popcount(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, cr))))) +
        static_cast<unsigned>(
            std::popcount(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, cr)))));
    text += 64 - crs;
  }
  add_text(s, text);
  return i;
}
#endif

// Moves S over the leading stretch of D (N bytes) that holds no newline and
// no Ctrl-Z, many bytes a step where the processor allows; returns how many
// bytes it moved over (the rest, from an event on, goes byte by byte).
std::size_t skip_plain(const char* d, std::size_t n, Stretch& s) {
#if MTALLY_X86
  if (vector_level() == VectorLevel::kAvx2) return skip_plain_avx2(d, n, s);
#endif
  (void)d;
  (void)n;
  (void)s;
  return 0;
}

Stretch sum_up(platform::File file, std::int64_t from, std::int64_t to) {
  Stretch s;
  std::vector<char> buf(64 * 1024);
  while (from < to) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(to - from, static_cast<std::int64_t>(buf.size())));
    const std::int64_t got = platform::read_at(file, buf.data(), want, from);
    if (got <= 0) {
      s.behind.known = false;
      return s;
    }
    const char* d = buf.data();
    const std::size_t n = static_cast<std::size_t>(got);
    for (std::size_t i = 0; i < n;) {
      i += skip_plain(d + i, n - i, s);
      // Then 64 bytes, eight a step where none of them is a newline or a
      // Ctrl-Z.
      const std::size_t end = std::min(n, i + 64);
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      for (; i + 8 <= end; i += 8) {
        const std::uint64_t w = load_word(d + i);
        if (!has_byte(w, '\n') && !has_byte(w, kCtrlZ)) {
          // Text bytes: those that are no CR (a CR byte of W is a zero byte
          // of X, the only bytes without a high bit in NONZERO).
          const std::uint64_t x = w ^ (kOnes * '\r');
          const std::uint64_t low7 = kOnes * 0x7f;
          const std::uint64_t nonzero = (((x & low7) + low7) | x) & (kOnes << 7);
          add_text(s, static_cast<unsigned>(std::popcount(nonzero)));
          continue;
        }
        for (std::size_t k = i; k < i + 8; ++k)
          if (step(s, d[k])) return s;
      }
      for (; i < end; ++i)
        if (step(s, d[i])) return s;
    }
    from += got;
  }
  return s;
}

// The first place at or behind AT where a piece begins, when the reading
// stands at AT in column COLUMN; -1 when there is none within kProbe bytes
// or the file ends before it (then ENDED is set).
std::int64_t next_piece_start(platform::File file, std::int64_t at, std::int64_t end, unsigned column,
                              bool& ended) {
  if (column == 0) return at;
  char buf[kProbe];
  const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(end - at, kProbe));
  const std::int64_t got = platform::read_at(file, buf, want, at);
  for (std::int64_t i = 0; i < got; ++i) {
    const char c = buf[i];
    if (c == '\r') continue;
    if (c == kCtrlZ && ctrl_z_ends_file(column)) {
      ended = true;
      return -1;
    }
    // Behind a newline, a Ctrl-Z that ends its piece, or a full piece.
    if (c == '\n' || c == kCtrlZ || ++column == kPieceMax) return at + i + 1;
  }
  return -1;
}

}  // namespace

std::int64_t behind_last_newline(platform::File file, std::int64_t end, std::int64_t limit) {
  char buf[kProbe];
  const std::int64_t stop = std::max<std::int64_t>(0, end - limit);
  while (end > stop) {
    const std::int64_t from = std::max<std::int64_t>(stop, end - static_cast<std::int64_t>(kProbe));
    const std::size_t want = static_cast<std::size_t>(end - from);
    if (platform::read_at(file, buf, want, from) != static_cast<std::int64_t>(want)) return -1;
    if (const char* lf = platform::last_byte(buf, want, '\n')) return from + (lf - buf) + 1;
    end = from;
  }
  return 0;
}

std::vector<std::int64_t> plan_chunks(platform::File file, std::int64_t end, std::size_t chunk,
                                      std::int64_t line_search, unsigned threads) {
  struct Place {
    std::int64_t at;
    bool behind_newline;
  };
  std::vector<Place> places{{0, true}};
  const std::int64_t step_size = static_cast<std::int64_t>(chunk);
  for (std::int64_t at = step_size; at < end; at += step_size) {
    // The byte before AT may be the newline itself.
    const std::int64_t from = std::max(at - 1, places.back().at);
    const std::int64_t b = behind_newline(file, from, std::min(end, from + line_search));
    if (b > places.back().at && b < end)
      places.push_back({b, true});
    else if (b < 0 && at > places.back().at)
      places.push_back({at, false});
  }

  // The stretches that lead to a place inside a line, summed up in parallel.
  std::vector<std::size_t> todo;
  for (std::size_t k = 1; k < places.size(); ++k)
    if (!places[k].behind_newline) todo.push_back(k);
  std::vector<Stretch> stretches(places.size());
  std::atomic<std::size_t> next{0};
  auto sum_some = [&] {
    for (std::size_t t; (t = next++) < todo.size();)
      stretches[todo[t]] = sum_up(file, places[todo[t] - 1].at, places[todo[t]].at);
  };
  using SumSome = decltype(sum_some);
  std::vector<platform::Thread> helpers(std::min<std::size_t>(threads, todo.size()));
  std::size_t started = 0;
  void* (*const run)(void*) = [](void* f) -> void* {
    (*static_cast<SumSome*>(f))();
    return nullptr;
  };
  while (started + 1 < helpers.size() && platform::start_thread(helpers[started], run, &sum_some)) ++started;
  sum_some();
  for (std::size_t t = 0; t < started; ++t) platform::join_thread(helpers[t]);

  std::vector<std::int64_t> bounds{0};
  LineState state;
  for (std::size_t k = 1; k < places.size(); ++k) {
    std::int64_t b = places[k].at;
    if (places[k].behind_newline) {
      state = LineState{};
    } else {
      state = pass(stretches[k], state);
      if (state.ended || !state.known) continue;
      bool ended = false;
      b = next_piece_start(file, b, end, state.column, ended);
      if (ended) state.ended = true;
      if (b < 0) continue;
    }
    if (b > bounds.back() && b < end) bounds.push_back(b);
  }
  bounds.push_back(end);
  return bounds;
}
