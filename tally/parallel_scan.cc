#include "tally/parallel_scan.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "tally/chunk_plan.h"
#include "tally/file_source.h"
#include "tally/platform.h"
#include "tally/window_scan.h"

namespace {

constexpr unsigned kMaxThreads = 32;
// A thread costs about a millisecond to start and wake here: fewer of them
// for smaller files.
constexpr std::int64_t kBytesPerThread = 8 << 20;

struct Chunk {
  explicit Chunk(const ScanSettings& set) : tally(set.max_names, set.max_name_bytes) {}
  ChunkTally tally;
  bool whole = false;  // counted to its end: it may be merged
};

// While a thread reads a chunk its allocations may fail: they throw
// std::bad_alloc to the pool, which leaves that chunk to the reading in
// order, where the program's new-handler would end the run (status 4).
// Everything else, the merge into the list above all, runs under the
// program's handler, as the reading in order does.
thread_local bool may_run_out = false;
std::new_handler program_handler = nullptr;

void pool_new_handler() {
  if (may_run_out || !program_handler) throw std::bad_alloc();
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
// next chunk in file order, scans it, and leaves it in `done`; the thread
// that finds the oldest unmerged chunk there merges it, and every one in
// order behind it, unless another thread is merging already.  So the merge
// runs on a thread that is running anyway, and no thread waits for another
// but one that has got `ahead` chunks past the merge, which keeps the
// tallies waiting to be merged few.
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
  std::size_t ahead = 0;
  std::size_t next = 0;
  std::size_t merged = 0;
  // The first chunk not counted whole: none is taken behind it, and none
  // from it on is merged.  Read without the lock by the threads reading
  // chunks behind it, which then give up.
  std::atomic<std::size_t> stop{SIZE_MAX};
  unsigned waiting = 0;
  bool merging = false;
  // Set once every worker has been started: a thread is made much faster
  // while the others are not yet faulting pages in.
  bool started = false;

  AreaNode*& head;  // touched only by the thread that holds `merging`
  Count& found;
  std::atomic<int> merges_running{0};  // for the assert that says so
};

// Scans chunk I into CHUNK; true when it was counted to its end.
bool scan_chunk(Shared& s, std::size_t i, WindowReader& reader, Chunk& chunk) {
  FileSource range(s.file, s.bounds[i], s.bounds[i + 1]);
  reader.start(range);
  TextWindow window;
  ChunkTally& tally = chunk.tally;
  bool fits = true;
  while (fits && reader.next_window(window)) {
    if (s.stop.load(std::memory_order_relaxed) < i) return false;
    for_each_counted(window,
                     [&](const CountedPiece& p) { fits = fits && tally.add(p.name, p.len, p.count); });
  }
  return fits && !reader.ended_by_ctrl_z() && !range.failed() && range.offset() == s.bounds[i + 1];
}

// Merges the chunks done, in order, while no other thread does; called
// with HOLD locked.
void merge_done(Shared& s, std::unique_lock<std::mutex>& hold) {
  if (s.merging) return;
  s.merging = true;
  while (s.merged < std::min(s.chunks, s.stop.load()) && s.done[s.merged]) {
    std::unique_ptr<Chunk> oldest = std::move(s.done[s.merged]);
    assert(oldest->whole);
    hold.unlock();
    assert(s.merges_running.fetch_add(1) == 0 && "one thread at a time adds to the list");
    merge_chunk(oldest->tally, s.head, s.found);
    assert(s.merges_running.fetch_sub(1) == 1);
    oldest->tally.clear();
    oldest->whole = false;
    hold.lock();
    s.spare.push_back(std::move(oldest));
    ++s.merged;
    if (s.waiting) s.merged_more.notify_all();
  }
  s.merging = false;
}

void work(Shared& s, WindowReader& reader) {
  std::unique_lock<std::mutex> hold(s.lock);
  while (!s.started) s.merged_more.wait(hold);
  for (;;) {
    while (s.next < std::min(s.chunks, s.stop.load()) && s.next >= s.merged + s.ahead) {
      ++s.waiting;
      s.merged_more.wait(hold);
      --s.waiting;
    }
    if (s.next >= std::min(s.chunks, s.stop.load())) return;
    const std::size_t i = s.next++;
    assert(!s.spare.empty());
    std::unique_ptr<Chunk> chunk = std::move(s.spare.back());
    s.spare.pop_back();
    hold.unlock();
    try {
      const Recoverable may_fail;
      chunk->whole = scan_chunk(s, i, reader, *chunk);
    } catch (const std::bad_alloc&) {
      chunk->whole = false;
    }
    hold.lock();
    if (!chunk->whole && i < s.stop.load()) {
      s.stop.store(i);
      if (s.waiting) s.merged_more.notify_all();
    }
    s.done[i] = std::move(chunk);
    merge_done(s, hold);
  }
}

struct Worker {
  Shared* shared;
  std::unique_ptr<WindowReader> reader;
  platform::Thread thread;
};

void* run_worker(void* worker) {
  Worker& w = *static_cast<Worker*>(worker);
  work(*w.shared, *w.reader);
  return nullptr;
}

}  // namespace

unsigned scan_threads(std::int64_t size, unsigned cpus) {
  return static_cast<unsigned>(
      std::min<std::int64_t>({cpus, kMaxThreads, std::max<std::int64_t>(size, 0) / kBytesPerThread}));
}

ChunkScan scan_chunks(platform::File file, std::int64_t size, AreaNode*& head, Count& found,
                      const ScanSettings& set) {
  if (size < set.min_size || size <= 0) return {};
  unsigned threads = set.threads ? set.threads : scan_threads(size, platform::usable_cpus());
  if (threads < 2 && !set.threads) return {};
  // The threads allocate seldom (the spare chunks spare them that): one
  // heap for all of them, where the system would give each its own.
  platform::limit_thread_heaps();

  std::size_t chunk = set.chunk;
  if (!chunk)
    chunk = std::clamp<std::size_t>(static_cast<std::size_t>(size) / (4 * threads), 1 << 20, 8 << 20);
  const std::vector<std::int64_t> bounds = plan_chunks(file, size, chunk, set.line_search);
  if (bounds.size() < 2) return {};
  const std::size_t chunks = bounds.size() - 1;
  if (set.after_planning) set.after_planning(set.context);
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, chunks));

  // Whatever a thread needs is had here, before any runs: memory lacking
  // for it only makes the workers fewer, and with fewer than asked for and
  // less than two the file is read in order.
  const PoolHandler handler;
  std::unique_ptr<Shared> s;
  std::vector<Worker> workers;
  {
    const Recoverable may_fail;
    try {
      s = std::make_unique<Shared>(file, bounds, head, found);
      const std::size_t ahead = static_cast<std::size_t>(threads) + 2;
      s->spare.reserve(ahead);
      workers.reserve(threads);
      for (unsigned t = 0; t < threads; ++t)
        workers.push_back(Worker{s.get(), std::make_unique<WindowReader>(set.block), platform::Thread{}});
      while (s->spare.size() < ahead) s->spare.push_back(std::make_unique<Chunk>(set));
    } catch (const std::bad_alloc&) {
    }
  }
  if (!s) return {};
  const std::size_t got = std::min(workers.size(), s->spare.size());
  if (got < threads && got < 2) return {};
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
  assert(s->merged == std::min(s->chunks, s->stop.load()));
  return {s->bounds[s->merged], running};
}
