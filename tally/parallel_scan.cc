#include "tally/parallel_scan.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "tally/chunk_plan.h"
#include "tally/chunk_tally.h"
#include "tally/cpu.h"
#include "tally/platform.h"
#include "tally/text_rules.h"
#include "tally/window_scan.h"

ParallelSettings parallel_settings;

namespace {

constexpr unsigned kMaxThreads = 32;
// A thread costs about a millisecond to start and wake here: fewer of them
// for smaller files (measured: bench/README.md).
constexpr std::int64_t kBytesPerThread = 8 << 20;

struct Chunk {
  // kNoMemory: its tally could not grow; the reading in order takes over
  // from the chunk's start.
  enum class End { kRange, kCtrlZ, kFailed, kNoMemory };
  // Let go when the chunk runs out of memory; it is then read in order.
  std::unique_ptr<ChunkTally> tally;
  End end = End::kRange;
};

// Gives the chunk up, as if its tally had run out of memory, once GIVE_UP
// is set.
void scan_chunk(TextFile& reader, std::int64_t begin, std::int64_t end, Chunk& chunk,
                const std::atomic<bool>& give_up) {
  reader.read_range(begin, end);
  TextWindow window;
  while (reader.next_window(window)) {
    if (give_up.load(std::memory_order_relaxed)) throw std::bad_alloc();
    ChunkTally& tally = *chunk.tally;
    for_each_counted(window, [&](const CountedPiece& p) { tally.add(p.name, p.len, p.count); });
  }
  if (reader.failed())
    chunk.end = Chunk::End::kFailed;
  else if (reader.ended_by_ctrl_z())
    chunk.end = Chunk::End::kCtrlZ;
}

struct Shared;
void shed_load(Shared& s);

// While a thread is short of memory, the pool can go on without it: its
// failed allocations throw std::bad_alloc to the pool, where the program's
// new-handler would end the run (status 4).  The merge, which would leave
// the list half changed, cannot throw: where it runs short, the threads
// reading chunks give them up and the memory of their tallies back, and the
// merge goes on (the reading in order takes over behind it).  Only when
// that was done once already does the program's handler end the run.
thread_local bool may_run_out = false;
thread_local Shared* merging_into = nullptr;
std::new_handler program_handler = nullptr;

void pool_new_handler() {
  if (may_run_out || !program_handler) throw std::bad_alloc();
  if (merging_into) {
    Shared& s = *merging_into;
    merging_into = nullptr;
    shed_load(s);
    return;  // operator new tries again
  }
  program_handler();
}

// Puts pool_new_handler in place for the pool's time.
class PoolHandler {
 public:
  PoolHandler() { program_handler = std::set_new_handler(pool_new_handler); }
  ~PoolHandler() { std::set_new_handler(program_handler); }
  PoolHandler(const PoolHandler&) = delete;
  PoolHandler& operator=(const PoolHandler&) = delete;
};

// This thread's allocations may fail, while it lives.
class Recoverable {
 public:
  Recoverable() { may_run_out = true; }
  ~Recoverable() { may_run_out = false; }
  Recoverable(const Recoverable&) = delete;
  Recoverable& operator=(const Recoverable&) = delete;
};

// The work, shared by the calling thread and the workers.  Each takes the
// next chunk in file order, scans it, and leaves its tally in `done`; the
// thread that finds the oldest unmerged tally there merges it, and every
// tally in order behind it, unless another thread is merging already.  So
// the merge runs on a thread that is running anyway, and no thread waits for
// another but one that has got `ahead` chunks past the merge, which keeps
// the tallies waiting to be merged few.
struct Shared {
  Shared(platform::File f, const std::vector<std::int64_t>& b, AreaNode*& h, Count& counted)
      : file(f), bounds(b), chunks(b.size() - 1), done(chunks), head(h), found(counted) {}
  const platform::File file;
  const std::vector<std::int64_t>& bounds;
  const std::size_t chunks;

  std::mutex lock;
  std::condition_variable merged_more;
  std::vector<std::unique_ptr<Chunk>> done;
  // The chunks not in use, `ahead` of them at the start: no more than that
  // are ever taken and not yet merged, so a thread always finds one here,
  // and a merged one comes back emptied, its storage kept.
  std::vector<std::unique_ptr<Chunk>> spare;
  std::size_t next = 0;
  std::size_t merged = 0;
  std::size_t stop = SIZE_MAX;  // the first chunk short of memory: none is taken behind it
  unsigned scanning = 0;        // threads reading a chunk
  std::condition_variable scan_ended;
  // Set when a merge runs short of memory: no chunk is taken any more, and
  // those being read are given up.
  std::atomic<bool> shed{false};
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

void work(Shared& s, TextFile& reader) {
  std::unique_lock<std::mutex> hold(s.lock);
  while (!s.started) s.merged_more.wait(hold);
  for (;;) {
    while (s.last == Chunk::End::kRange && !s.shed && s.next < std::min(s.chunks, s.stop) &&
           s.next >= s.merged + s.ahead) {
      ++s.waiting;
      s.merged_more.wait(hold);
      --s.waiting;
    }
    // A chunk that ended the file ends the reading: the chunks behind it are
    // left, or thrown away when already read.
    if (s.last != Chunk::End::kRange || s.shed || s.next >= std::min(s.chunks, s.stop)) return;
    const std::size_t i = s.next++;
    assert(!s.spare.empty());
    std::unique_ptr<Chunk> chunk = std::move(s.spare.back());
    s.spare.pop_back();
    ++s.scanning;
    hold.unlock();
    try {
      const Recoverable may_fail;
      scan_chunk(reader, s.bounds[i], s.bounds[i + 1], *chunk, s.shed);
    } catch (const std::bad_alloc&) {
      chunk->tally.reset();  // what it had is given back
      chunk->end = Chunk::End::kNoMemory;
    }
    hold.lock();
    if (--s.scanning == 0 && s.shed) s.scan_ended.notify_all();
    if (chunk->end == Chunk::End::kNoMemory) s.stop = std::min(s.stop, i);
    s.done[i] = std::move(chunk);
    if (s.merging) continue;
    s.merging = true;
    while (s.last == Chunk::End::kRange && s.merged < s.chunks && s.done[s.merged]) {
      if (s.done[s.merged]->end == Chunk::End::kNoMemory) {
        // Merged so far; the rest is read in order from here.
        s.last = Chunk::End::kNoMemory;
        if (s.waiting) s.merged_more.notify_all();
        break;
      }
      std::unique_ptr<Chunk> oldest = std::move(s.done[s.merged]);
      hold.unlock();
      merging_into = &s;
      merge_chunk(*oldest->tally, s.head, s.found);
      merging_into = nullptr;
      const Chunk::End end = oldest->end;
      oldest->tally->clear();
      oldest->end = Chunk::End::kRange;
      if (s.shed) oldest.reset();
      hold.lock();
      if (oldest) s.spare.push_back(std::move(oldest));
      ++s.merged;
      s.last = end;
      if (s.waiting) s.merged_more.notify_all();
    }
    s.merging = false;
  }
}

// The merging thread is short of memory: every other thread gives up the
// chunk it reads, and every tally but the one being merged is let go.
void shed_load(Shared& s) {
  std::unique_lock<std::mutex> hold(s.lock);
  s.shed = true;
  s.merged_more.notify_all();
  while (s.scanning) s.scan_ended.wait(hold);
  // The chunks behind the one being merged are read in order afterwards.
  s.spare.clear();
  for (std::size_t k = s.merged + 1; k < s.chunks; ++k) s.done[k].reset();
}

struct Worker {
  Shared* shared;
  std::unique_ptr<TextFile> reader;
  platform::Thread thread;
};

void* run_worker(void* worker) {
  Worker& w = *static_cast<Worker*>(worker);
  work(*w.shared, *w.reader);
  return nullptr;
}

// A chunk whose tally has room for its first names: a chunk of a log of a
// few busy areas then needs no memory while it is read.
std::unique_ptr<Chunk> make_chunk() {
  auto chunk = std::make_unique<Chunk>();
  chunk->tally = std::make_unique<ChunkTally>();
  static constexpr char kRoom[256] = {};
  chunk->tally->add(kRoom, sizeof kRoom, 0);
  chunk->tally->clear();
  chunk->tally->names.reserve(32);
  return chunk;
}

}  // namespace

unsigned scan_chunks(TextFile* log, AreaNode*& head, Count& found) {
  const ParallelSettings& set = parallel_settings;
  const std::int64_t size = log->regular_size();
  if (size < set.min_size || size <= 0) return 0;
  unsigned threads = set.threads;
  if (!threads) {
    threads = static_cast<unsigned>(
        std::min<std::int64_t>({platform::usable_cpus(), kMaxThreads, size / kBytesPerThread}));
    if (threads < 2) return 0;
  }
  // The threads allocate seldom (the spare chunks spare them that).
  platform::limit_thread_heaps();

  // The last line may be incomplete, and may still be written to: the
  // chunks end behind the last newline, and the rest is read sequentially.
  const platform::File fd = log->file();
  // In a long last line they end at its last piece start planned.
  std::int64_t end = behind_last_newline(fd, size, set.line_search);
  if (end < 0) return 0;  // the read fails: let the reading in order meet it
  std::size_t chunk = set.chunk;
  if (!chunk)
    chunk =
        std::clamp<std::size_t>(static_cast<std::size_t>(end ? end : size) / (4 * threads), 1 << 20, 8 << 20);
  std::vector<std::int64_t> bounds = plan_chunks(fd, end ? end : size, chunk, set.line_search, threads);
  if (end == 0) {
    bounds.pop_back();
    end = bounds.back();
    if (end == 0) return 0;
  }
  const std::size_t chunks = bounds.size() - 1;
  if (set.after_planning) set.after_planning(set.context);
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, chunks));

  // Whatever a thread needs is had here, before any runs: memory lacking
  // for it only makes the workers fewer, and with fewer than asked for and
  // less than two the file is read in order, by the reader it already has.
  const PoolHandler handler;
  std::unique_ptr<Shared> s;
  std::vector<Worker> workers;
  {
    const Recoverable may_fail;
    try {
      s = std::make_unique<Shared>(fd, bounds, head, found);
      const std::size_t ahead = static_cast<std::size_t>(threads) + 2;
      s->spare.reserve(ahead);
      workers.reserve(threads);
      for (unsigned t = 0; t < threads; ++t)
        workers.push_back(
            Worker{s.get(), std::make_unique<TextFile>(fd, std::int64_t{0}, std::int64_t{0}, set.block), {}});
      while (s->spare.size() < ahead) s->spare.push_back(make_chunk());
    } catch (const std::bad_alloc&) {
    }
  }
  if (!s) return 0;
  const std::size_t got = std::min(workers.size(), s->spare.size());
  if (got < threads && got < 2) return 0;
  workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(got), workers.end());
  threads = static_cast<unsigned>(got);
  s->ahead = s->spare.size();

  unsigned running = 1;  // this thread is the first worker
  while (running < threads && platform::start_thread(workers[running].thread, run_worker, &workers[running]))
    ++running;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    s->started = true;
  }
  s->merged_more.notify_all();
  work(*s, *workers[0].reader);
  for (unsigned t = 1; t < running; ++t) platform::join_thread(workers[t].thread);

  if (set.after_chunks) set.after_chunks(set.context);
  const Chunk::End last = s->last;
  // Behind a chunk short of memory, or where the chunks were given up.
  const std::int64_t resume = s->merged < s->chunks ? s->bounds[s->merged] : end;
  // The pool's memory goes back before the reading in order needs it.
  s.reset();
  workers.clear();
  if (last == Chunk::End::kCtrlZ || last == Chunk::End::kFailed)
    log->end_early(last == Chunk::End::kFailed);
  else
    log->skip_to(resume);
  return running;
}
