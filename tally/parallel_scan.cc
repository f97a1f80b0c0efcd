#include "tally/parallel_scan.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "tally/chunk_tally.h"
#include "tally/cpu.h"
#include "tally/log_scan.h"

ParallelSettings parallel_settings;

namespace {

constexpr unsigned kMaxThreads = 32;
// A thread costs about a millisecond to start and wake here: fewer of them
// for smaller files (measured: bench/README.md).
constexpr off_t kBytesPerThread = 8 << 20;
constexpr std::size_t kProbe = 4096;

struct Chunk {
  enum class End { kRange, kCtrlZ, kFailed };
  ChunkTally tally;
  End end = End::kRange;
};

void scan_chunk(TextFile& reader, off_t begin, off_t end, Chunk& chunk) {
  reader.read_range(begin, end);
  TextWindow window;
  while (reader.next_window(window))
    scan_window(
        window,
        [](void* tally, const char* name, std::size_t len, Count count) {
          static_cast<ChunkTally*>(tally)->add(name, len, count);
        },
        &chunk.tally);
  if (reader.failed())
    chunk.end = Chunk::End::kFailed;
  else if (reader.ended_by_ctrl_z())
    chunk.end = Chunk::End::kCtrlZ;
}

unsigned usable_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

// Offset right behind the first newline in [from, to) of FD; -1 when there
// is none or a read fails.
off_t behind_newline(int fd, off_t from, off_t to) {
  char buf[kProbe];
  while (from < to) {
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(to - from, kProbe));
    const ssize_t got = ::pread(fd, buf, want, from);
    if (got <= 0) return -1;
    if (const void* lf = std::memchr(buf, '\n', static_cast<std::size_t>(got)))
      return from + (static_cast<const char*>(lf) - buf) + 1;
    from += got;
  }
  return -1;
}

// Offset right behind the last newline within LIMIT bytes before END; 0
// when there is none, -1 when a read fails.
off_t behind_last_newline(int fd, off_t end, off_t limit) {
  char buf[kProbe];
  const off_t stop = std::max<off_t>(0, end - limit);
  while (end > stop) {
    const off_t from = std::max<off_t>(stop, end - static_cast<off_t>(kProbe));
    const std::size_t want = static_cast<std::size_t>(end - from);
    if (::pread(fd, buf, want, from) != static_cast<ssize_t>(want)) return -1;
    if (const void* lf = memrchr(buf, '\n', want)) return from + (static_cast<const char*>(lf) - buf) + 1;
    end = from;
  }
  return 0;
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
    return LineState{static_cast<unsigned>((at.column + st.text) % kPieceMax), false, true};
  if (st.first == Stretch::kCtrlZFirst && (kCtrlZEndsFile || (at.column + st.text) % kPieceMax == 0))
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
  if (c == kCtrlZ && (kCtrlZEndsFile || b.column == 0)) return b.ended = true;
  b.column = event ? 0 : (b.column + 1) % kPieceMax;
  return false;
}

// Moves S over the text bytes (those that are no CR) of BYTES bytes.
void add_text(Stretch& s, std::uint64_t bytes) {
  if (s.first == Stretch::kNoEvent)
    s.text += bytes;
  else
    s.behind.column = static_cast<unsigned>((s.behind.column + bytes) % kPieceMax);
}

#if MTALLY_X86
// Moves S over the 64-byte steps from D on (N bytes in all) that hold no
// newline and no Ctrl-Z; returns how many bytes that is.
__attribute__((target("avx2"))) std::size_t skip_plain_avx2(const char* d, std::size_t n, Stretch& s) {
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
            __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, cr))))) +
        static_cast<unsigned>(
            __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, cr)))));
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

Stretch sum_up(int fd, off_t from, off_t to) {
  Stretch s;
  std::vector<char> buf(64 * 1024);
  while (from < to) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<off_t>(to - from, static_cast<off_t>(buf.size())));
    const ssize_t got = ::pread(fd, buf.data(), want, from);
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
          add_text(s, static_cast<unsigned>(__builtin_popcountll(nonzero)));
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
off_t next_piece_start(int fd, off_t at, off_t end, unsigned column, bool& ended) {
  if (column == 0) return at;
  char buf[kProbe];
  const std::size_t want = static_cast<std::size_t>(std::min<off_t>(end - at, kProbe));
  const ssize_t got = ::pread(fd, buf, want, at);
  for (ssize_t i = 0; i < got; ++i) {
    const char c = buf[i];
    if (c == '\r') continue;
    if (c == kCtrlZ && kCtrlZEndsFile) {
      ended = true;
      return -1;
    }
    // Behind a newline, a Ctrl-Z that ends its piece, or a full piece.
    if (c == '\n' || c == kCtrlZ || ++column == kPieceMax) return at + i + 1;
  }
  return -1;
}

// Chunk boundaries from 0 to END.  Each is right behind a newline found
// within LINE_SEARCH bytes of a multiple of CHUNK, or, in a longer line,
// the piece start that follows such a multiple.
std::vector<off_t> plan_chunks(int fd, off_t end, std::size_t chunk, off_t line_search, unsigned threads) {
  struct Place {
    off_t at;
    bool behind_newline;
  };
  std::vector<Place> places{{0, true}};
  const off_t step_size = static_cast<off_t>(chunk);
  for (off_t at = step_size; at < end; at += step_size) {
    // The byte before AT may be the newline itself.
    const off_t from = std::max(at - 1, places.back().at);
    const off_t b = behind_newline(fd, from, std::min(end, from + line_search));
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
      stretches[todo[t]] = sum_up(fd, places[todo[t] - 1].at, places[todo[t]].at);
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads && t < todo.size(); ++t) {
    try {
      helpers.emplace_back(sum_some);
    } catch (const std::system_error&) {
      break;
    }
  }
  sum_some();
  for (std::thread& h : helpers) h.join();

  std::vector<off_t> bounds{0};
  LineState state;
  for (std::size_t k = 1; k < places.size(); ++k) {
    off_t b = places[k].at;
    if (places[k].behind_newline) {
      state = LineState{};
    } else {
      state = pass(stretches[k], state);
      if (state.ended || !state.known) continue;
      bool ended = false;
      b = next_piece_start(fd, b, end, state.column, ended);
      if (ended) state.ended = true;
      if (b < 0) continue;
    }
    if (b > bounds.back() && b < end) bounds.push_back(b);
  }
  bounds.push_back(end);
  return bounds;
}

// The work, shared by the calling thread and the workers.  Each takes the
// next chunk in file order, scans it, and leaves its tally in `done`; the
// thread that finds the oldest unmerged tally there merges it, and every
// tally in order behind it, unless another thread is merging already.  So
// the merge runs on a thread that is running anyway, and no thread waits for
// another but one that has got `ahead` chunks past the merge, which keeps
// the tallies waiting to be merged few.
struct Shared {
  Shared(int file, const std::vector<off_t>& b, AreaNode*& h, Count& f)
      : fd(file), bounds(b), chunks(b.size() - 1), done(chunks), head(h), found(f) {}
  const int fd;
  const std::vector<off_t>& bounds;
  const std::size_t chunks;

  std::mutex lock;
  std::condition_variable merged_more;
  std::vector<std::unique_ptr<Chunk>> done;
  // Merged chunks, emptied, for the next ones: their storage is reused, so
  // that the heap does not grow with the number of chunks.
  std::vector<std::unique_ptr<Chunk>> spare;
  std::size_t next = 0;
  std::size_t merged = 0;
  std::size_t ahead = 0;
  unsigned waiting = 0;
  bool merging = false;
  // Set once every worker has been started: a thread is made much faster
  // while the others are not yet faulting pages in.
  bool started = false;
  Chunk::End last = Chunk::End::kRange;  // how the last merged chunk ended

  AreaNode*& head;  // touched only by the merging thread
  Count& found;
};

void work(Shared& s) {
  TextFile reader(s.fd, 0, 0, parallel_settings.block);
  std::unique_lock<std::mutex> hold(s.lock);
  while (!s.started) s.merged_more.wait(hold);
  for (;;) {
    while (s.last == Chunk::End::kRange && s.next < s.chunks && s.next >= s.merged + s.ahead) {
      ++s.waiting;
      s.merged_more.wait(hold);
      --s.waiting;
    }
    // A chunk that ended the file ends the reading: the chunks behind it are
    // left, or thrown away when already read.
    if (s.last != Chunk::End::kRange || s.next >= s.chunks) return;
    const std::size_t i = s.next++;
    std::unique_ptr<Chunk> chunk;
    if (!s.spare.empty()) {
      chunk = std::move(s.spare.back());
      s.spare.pop_back();
    }
    hold.unlock();
    if (!chunk) chunk = std::make_unique<Chunk>();
    scan_chunk(reader, s.bounds[i], s.bounds[i + 1], *chunk);
    hold.lock();
    s.done[i] = std::move(chunk);
    if (s.merging) continue;
    s.merging = true;
    while (s.last == Chunk::End::kRange && s.merged < s.chunks && s.done[s.merged]) {
      std::unique_ptr<Chunk> oldest = std::move(s.done[s.merged]);
      hold.unlock();
      merge_chunk(oldest->tally, s.head, s.found);
      const Chunk::End end = oldest->end;
      oldest->tally.clear();
      oldest->end = Chunk::End::kRange;
      hold.lock();
      s.spare.push_back(std::move(oldest));
      ++s.merged;
      s.last = end;
      if (s.waiting) s.merged_more.notify_all();
    }
    s.merging = false;
  }
}

}  // namespace

void scan_chunks(TextFile* log, AreaNode*& head, Count& found) {
  const ParallelSettings& set = parallel_settings;
  const off_t size = log->regular_size();
  if (size < set.min_size || size <= 0) return;
  unsigned threads = set.threads;
  if (!threads) {
    threads = static_cast<unsigned>(std::min<off_t>({usable_cpus(), kMaxThreads, size / kBytesPerThread}));
    if (threads < 2) return;
  }

  // The last line may be incomplete, and may still be written to: the
  // chunks end behind the last newline, and the rest is read sequentially.
  const int fd = log->fd();
  // In a long last line they end at its last piece start planned.
  off_t end = behind_last_newline(fd, size, set.line_search);
  if (end < 0) return;  // the read fails: let the reading in order meet it
  std::size_t chunk = set.chunk;
  if (!chunk)
    chunk =
        std::clamp<std::size_t>(static_cast<std::size_t>(end ? end : size) / (4 * threads), 1 << 20, 8 << 20);
  std::vector<off_t> bounds = plan_chunks(fd, end ? end : size, chunk, set.line_search, threads);
  if (end == 0) {
    bounds.pop_back();
    end = bounds.back();
    if (end == 0) return;
  }
  const std::size_t chunks = bounds.size() - 1;
  if (set.after_planning) set.after_planning(set.context);
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, chunks));

  Shared s(fd, bounds, head, found);
  s.ahead = static_cast<std::size_t>(threads) + 2;
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      workers.emplace_back(work, std::ref(s));
    } catch (const std::system_error&) {
      break;  // as many as the system gives
    }
  }
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.started = true;
  }
  s.merged_more.notify_all();
  work(s);
  for (std::thread& worker : workers) worker.join();

  const Chunk::End last = s.last;
  if (last != Chunk::End::kRange)
    log->end_early(last == Chunk::End::kFailed);
  else
    log->skip_to(end);
}
