#include "tally/chunk_threads.h"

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
#include "tally/count_and_name.h"
#include "tally/file_source.h"
#include "tally/platform.h"

namespace {

constexpr unsigned kMaxThreads = 32;
// A thread costs about a millisecond to start and wake here: fewer of them
// for smaller files.
constexpr std::int64_t kBytesPerThread = 8 << 20;
// Four chunks a thread at least: fewer, larger ones leave threads idle at
// the end.  From the disk, the kernel's read-ahead begins small again at
// every chunk (its first requests a fraction of the later ones, the last
// ones cut short by the next chunk's): chunks of up to 64 MiB.  From the
// page cache, where no read waits for the disk, the threads' last chunks
// are what the others wait for: up to 8 MiB.  The first of 1 MiB, one a
// thread, the next ones growing from there: a Ctrl-Z that ends the file
// early ends it in a small chunk, and where records come, the chunks taken
// before they did are short (the chunks taken after are cut short).
constexpr std::size_t kMinChunk = 1 << 20, kMaxChunk = 64 << 20, kMaxCachedChunk = 8 << 20;
constexpr std::size_t kFirstChunk = 1 << 20;
constexpr std::size_t kChunksPerThread = 4;
// A worker's record blocks: it fills one while the others wait to be
// entered into the list.  Four, so that the list's thread seldom waits for
// a worker to wake.
constexpr std::size_t kBlocksPerWorker = 4;
// A worker that waits for a block is woken once this many are free.
constexpr std::size_t kWakeBlocks = kBlocksPerWorker / 2;
// The threads that read chunks beside the list's once records come.
constexpr unsigned kRecordReaders = 3;
// The number of the worker that is the calling thread, the list's once
// records come.
constexpr unsigned kCallingThread = 0;
// A chunk's records look for their names in its tally while one in
// kKnownShare of its first ScanSettings::known_trial found it there.
constexpr std::size_t kKnownShare = 8;

struct Shared;
struct Worker;

// How the reading of a chunk ended.
enum class End {
  kWhole,     // at the chunk's end
  kCtrlZ,     // at a Ctrl-Z that ends the file
  kCutShort,  // at a failed read, an early end of the file or a lack of memory
  kGivenUp,   // a chunk before it ended the scan
};

// One chunk of the file while it is read and merged.  Its pieces go to
// its tally until a name does not fit, and from that one on to records;
// where the readers hash, without an area list, a piece of a name the
// tally holds becomes a record of that name's number, which takes its
// count straight into the name's entry.  The fields but the tally are the
// pool's, under its lock.
struct Chunk {
  explicit Chunk(const ScanSettings& set) : tally(set.max_names, set.max_name_bytes) {}
  ChunkTally tally;
  std::int64_t from = 0, to = 0;  // where in the file
  Worker* worker = nullptr;       // the one reading it, whose blocks hold its records
  bool streaming = false;         // records were handed over
  bool entering = false;          // its tally is in the list and its records go in as they come
  bool finished = false;          // its reading is over, as `end` says
  End end = End::kWhole;
  std::int64_t cut_at = 0;    // kCutShort: where the reading in order tries again
  std::uint64_t entered = 0;  // its pieces in the list
  // Its blocks of records not yet entered, oldest first: no more than its
  // worker has.
  RecordBlock* filled[kBlocksPerWorker] = {};
  std::size_t filled_count = 0;

  // Readies it for the next chunk but for its tally, which the thread that
  // takes it empties.
  void reset() {
    worker = nullptr;
    streaming = entering = finished = false;
    end = End::kWhole;
    filled_count = 0;
    entered = 0;
  }
};

struct Worker {
  Shared* shared = nullptr;
  unsigned number = kCallingThread;
  bool owner = false;  // the calling thread
  std::unique_ptr<WindowReader> reader;
  std::unique_ptr<char[]> block_storage;  // the blocks', in one
  std::unique_ptr<RecordBlock> blocks[kBlocksPerWorker];
  std::vector<RecordBlock*> free_blocks;  // under the pool's lock
  platform::Thread thread;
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

// This thread's allocations may fail (FAIL) or are the program's, while it
// lives.
class MayRunOut {
 public:
  explicit MayRunOut(bool fail) : before_(may_run_out) { may_run_out = fail; }
  ~MayRunOut() { may_run_out = before_; }
  MayRunOut(const MayRunOut&) = delete;
  MayRunOut& operator=(const MayRunOut&) = delete;

 private:
  const bool before_;
};

// The work, shared by the calling thread and the workers.  Each takes the
// next chunk in file order and reads it; a chunk is entered into the list
// strictly in file order by the one thread that holds `merging`: its tally
// once it is the oldest not merged, then its records as they come, and it
// is merged once its reading is over.  The merge runs on a thread that
// would wait otherwise (for a chunk, or for a block to put records in) or
// that has just finished a chunk (once records come, on the calling
// thread alone), and no more than `ahead` chunks are taken and not yet
// merged, which keeps the tallies and records waiting few.
//
// The chunks are the planned ones until records come.  From then on a
// chunk is cut short of its planned end, behind a newline about
// `record_chunk` bytes on: the records of the chunk being entered come from
// its one reader, and those of the chunks behind it wait in their readers'
// few blocks, so chunks of about what those blocks hold keep every reader
// reading.
struct Shared {
  Shared(const FileSource& l, const std::vector<std::int64_t>& b, const ScanSettings& set, AreaNode*& h,
         Count& counted)
      : log(l), plan(b), settings(set), head(h), found(counted) {}
  const FileSource& log;
  const std::vector<std::int64_t>& plan;
  const ScanSettings& settings;
  std::vector<std::unique_ptr<Chunk>> storage;

  std::mutex lock;
  std::condition_variable started_cv;  // for `started`
  // Each thread waits on a condition of its own, so that a change wakes
  // only the threads it concerns: a freed block its worker, records to
  // enter the calling thread.  A wake-up costs the waker a system call, and
  // the list's thread frees thousands of blocks a second.
  enum class Waits { kNot, kForWork, kForBlock };
  struct Sleeper {
    std::condition_variable cv;
    Waits waits = Waits::kNot;
  };
  std::unique_ptr<Sleeper[]> sleepers;  // by Worker::number
  unsigned sleepers_count = 0;
  // The chunks handed over for the merge, chunk I at I % ahead: finished
  // ones, and those whose records have begun to come.
  std::vector<Chunk*> done;
  // The file is handed out in chunks up to here; the planned boundary
  // behind it.
  std::int64_t taken_to = 0;
  std::size_t next_bound = 1;
  // The chunks merged end here.
  std::int64_t merged_to = 0;
  // The chunks not in use, `ahead` of them at the start: no more than that
  // are ever taken and not yet merged, so a thread always finds one here,
  // and a merged one comes back, its storage kept.
  std::vector<Chunk*> spare;
  std::size_t ahead = 0;
  std::size_t next = 0;
  std::size_t merged = 0;
  // No chunk from this one on is taken or merged: set behind a chunk that
  // a Ctrl-Z ended, at one cut short before its merge began, behind one cut
  // short after.  Read without the lock by the threads reading chunks from
  // it on, which then give up.
  std::atomic<std::size_t> stop{SIZE_MAX};
  // Set once a chunk has turned to records: from then on only the calling
  // thread merges, and where other threads run it reads no more chunks.
  // So one core holds the list's index in its caches, and the others read.
  bool records = false;
  unsigned others = 0;  // threads running beside the calling one
  // Set where two threads or more run beside the calling one: those that
  // read hash the records' names, and count the pieces of names their
  // chunk's tally holds there.  One alone would then take longer than the
  // list's thread.
  bool readers_hash = false;
  bool merging = false;
  // Set once every worker has been started: a thread is made much faster
  // while the others are not yet faulting pages in.
  bool started = false;
  // How the last merged chunk ended, when not whole.
  bool ended_by_ctrl_z = false;
  std::int64_t cut_at = -1;
  // The pieces of the chunk at `stop` that went into the list before it
  // lacked the memory to take more.
  std::uint64_t entered_at_stop = 0;
  std::size_t merges = 0;  // tallies and blocks of records entered or tried
  std::size_t fail_merge = SIZE_MAX;

  AreaNode*& head;  // touched only by the thread that holds `merging`
  Count& found;
  std::atomic<int> merges_running{0};  // for the assert that says so

  // The chunks there will be, as far as known: the number taken once the
  // whole file is; no more than `stop`.
  std::size_t end() const { return std::min(taken_to == plan.back() ? next : SIZE_MAX, stop.load()); }
  Chunk*& done_at(std::size_t i) { return done[i % ahead]; }
  // Takes the next chunk into C (where it lies) and returns its number.
  std::size_t take(Chunk& c) {
    c.from = taken_to;
    c.to = plan[next_bound];
    const std::int64_t cut = static_cast<std::int64_t>(settings.record_chunk);
    if (records && c.to - c.from > cut) {
      const std::int64_t b = chunk_start_near(log, c.from + cut, c.from, c.to, settings.line_search);
      if (b >= 0) c.to = b;
    }
    taken_to = c.to;
    if (taken_to == plan[next_bound]) ++next_bound;
    return next++;
  }
  // Wakes the threads that wait for a change of kind WAITS, or any.
  void notify(Waits waits) {
    for (unsigned t = 0; t < sleepers_count; ++t)
      if (sleepers[t].waits == waits) sleepers[t].cv.notify_one();
  }
  void notify() {
    notify(Waits::kForWork);
    notify(Waits::kForBlock);
  }
  // Wakes thread NUMBER if it waits.
  void wake(unsigned number) {
    if (sleepers[number].waits != Waits::kNot) sleepers[number].cv.notify_one();
  }
  // Gives BLOCK back to W, whose chunk's records it held.  The oldest
  // chunk's blocks all come back, so W waits no longer than that.
  void give_back(Worker& w, RecordBlock* block) {
    w.free_blocks.push_back(block);
    if (w.free_blocks.size() >= kWakeBlocks) wake(w.number);
  }
  // Thread NUMBER waits on HOLD for a change: for work, a chunk merged or
  // handed over, the stop moved; for a block, one of its own freed, the
  // stop moved, and, for the calling thread, records to enter.
  void wait(std::unique_lock<std::mutex>& hold, unsigned number, Waits waits) {
    Sleeper& me = sleepers[number];
    me.waits = waits;
    me.cv.wait(hold);
    me.waits = Waits::kNot;
  }
};

// Adds to the list what MERGE(head, found) adds, once what it asks for is
// had (RESERVE(), where memory may lack), so that the merge itself runs
// short of nothing that one reading in order would not.  A list not yet
// begun is made where memory may lack, and released again when it does.
// False, nothing added, when memory lacks: the other threads hold theirs.
template <typename Reserve, typename Merge>
bool merge_with_room(Shared& s, Reserve reserve, Merge merge) {
  assert(s.merges_running.fetch_add(1) == 0 && "one thread at a time adds to the list");
  const bool fail = s.merges++ == s.fail_merge;
  bool merged = true;
  if (s.head) {
    try {
      const MayRunOut may_fail(true);
      if (fail) throw std::bad_alloc();
      reserve();
    } catch (const std::bad_alloc&) {
      merged = false;
    }
    if (merged) merge(s.head, s.found);
  } else {
    AreaNode* list = nullptr;
    Count found = s.found;
    const Count longest = max_name_len;
    try {
      const MayRunOut may_fail(true);
      if (fail) throw std::bad_alloc();
      merge(list, found);
      s.head = list;
      s.found = found;
    } catch (const std::bad_alloc&) {
      release_list(list, false);
      max_name_len = longest;
      merged = false;
    }
  }
  assert(s.merges_running.fetch_sub(1) == 1);
  return merged;
}

// Enters the chunks handed over, in order, as far as they have come, while
// no other thread does; called with HOLD locked.  Where the list cannot
// grow while the threads hold their memory, the scan in chunks ends there
// and the reading in order goes on from the chunk's start, past its pieces
// already in the list.
void merge_done(Shared& s, const Worker& w, std::unique_lock<std::mutex>& hold) {
  if (s.merging || (s.records && !w.owner)) return;
  s.merging = true;
  const MayRunOut program_rules(false);
  auto lacks_memory = [&](const Chunk& c) {
    s.stop.store(s.merged);
    s.entered_at_stop = c.entered;
    s.notify();
  };
  while (s.merged < s.next && s.merged < s.end() && s.done_at(s.merged)) {
    Chunk& c = *s.done_at(s.merged);
    if (!c.entering) {
      assert(c.end != End::kCutShort && c.end != End::kGivenUp);
      c.entering = true;
      hold.unlock();
      const bool merged = merge_with_room(
          s, [&] { reserve_merge(c.tally, s.head); },
          [&](AreaNode*& head, Count& found) { merge_chunk(c.tally, head, found); });
      hold.lock();
      if (!merged) {
        lacks_memory(c);
        break;
      }
      c.entered = c.tally.pieces();
    }
    while (c.filled_count && s.merged < s.end()) {
      RecordBlock* block = c.filled[0];
      std::copy(c.filled + 1, c.filled + c.filled_count, c.filled);
      --c.filled_count;
      hold.unlock();
      const bool merged = merge_with_room(
          s, [&] { reserve_records(*block, s.head); },
          [&](AreaNode*& head, Count& found) { enter_records(*block, c.tally, head, found); });
      if (merged) c.entered += block->size();
      block->clear();
      hold.lock();
      s.give_back(*c.worker, block);
      if (!merged) lacks_memory(c);
    }
    if (!c.finished || s.merged >= s.end()) break;
    s.ended_by_ctrl_z = c.end == End::kCtrlZ;
    s.cut_at = c.end == End::kCutShort ? c.cut_at : -1;
    s.done_at(s.merged) = nullptr;
    s.merged_to = c.to;
    c.reset();
    s.spare.push_back(&c);
    ++s.merged;
    s.notify(Shared::Waits::kForWork);
  }
  s.merging = false;
}

// Reads chunk I of the file into CHUNK on behalf of worker W.
class ChunkReading {
 public:
  // Without TALLY every piece is a record.
  ChunkReading(Shared& s, Worker& w, std::size_t i, Chunk& chunk, bool tally)
      : s_(s), w_(w), i_(i), chunk_(chunk), tally_(tally) {}

  // Reads the chunk: how it ended.
  End read() {
    const std::int64_t end = chunk_.to;
    FileSource range = s_.log.range(chunk_.from, end);
    WindowReader& reader = *w_.reader;
    reader.start(range);
    TextWindow window;
    while (!given_up_ && reader.next_window(window)) {
      if (s_.stop.load(std::memory_order_relaxed) <= i_) given_up_ = true;
      for_each_counted_batch(window, [this](const CountedPiece* pieces, std::size_t n) { take(pieces, n); });
    }
    if (given_up_) return End::kGivenUp;
    if (range.failed() || (!reader.ended_by_ctrl_z() && range.offset() != end)) {
      cut_at_ = range.offset();
      return End::kCutShort;
    }
    return reader.ended_by_ctrl_z() ? End::kCtrlZ : End::kWhole;
  }

  // Hands the chunk over for the merge, ended as END; called with the
  // pool's lock held.
  void finish(End end) {
    if (block_) {
      if (block_->size() && end != End::kGivenUp)
        chunk_.filled[chunk_.filled_count++] = block_;
      else
        w_.free_blocks.push_back(block_);
      block_ = nullptr;
    }
    chunk_.finished = true;
    chunk_.end = end;
    chunk_.cut_at = cut_at_;
    const std::size_t stop = s_.stop.load();
    if (end == End::kCtrlZ && i_ < stop) s_.stop.store(i_ + 1);
    if (end == End::kCutShort && i_ < stop) s_.stop.store(chunk_.entering ? i_ + 1 : i_);
    s_.done_at(i_) = &chunk_;
    // Once records come, only the calling thread merges.
    if (s_.stop.load() != stop)
      s_.notify();
    else if (s_.records)
      s_.wake(kCallingThread);
    else
      s_.notify(Shared::Waits::kForWork);
  }

 private:
  // Counts the N PIECES into the tally, those behind the first name that
  // does not fit into records.
  void take(const CountedPiece* pieces, std::size_t n) {
    std::size_t j = 0;
    if (!given_up_ && !block_ && tally_) j = chunk_.tally.add_batch(pieces, n);
    for (; j < n; ++j) take(pieces[j]);
  }
  // Counts P into the tally, or into a record.
  void take(const CountedPiece& p) {
    if (given_up_) return;
    if (!block_) {
      if (tally_ && chunk_.tally.add(p.name, p.len, p.count)) return;
      next_block();
      if (!block_) return;
    }
    if (!s_.readers_hash) {
      while (block_ && !block_->add(p)) hand_over();
      return;
    }
    std::uint64_t hash = 0;
    if (keep_known_) {
      const std::size_t known = chunk_.tally.number_of(p.name, p.len, hash);
      found_known_ += known != 0;
      // Where few records are of the tally's names, looking for them costs
      // the reader more than it spares the list's thread.
      if (++looked_ == s_.settings.known_trial) keep_known_ = found_known_ * kKnownShare >= looked_;
      if (known) {
        while (block_ && !block_->add_known(known, p.count)) hand_over();
        return;
      }
    } else {
      hash = NameTable::process_hash(p.name, p.len);
    }
    while (block_ && !block_->add(p, hash)) hand_over();
  }
  // Takes an empty block for the records, waiting for one the merge frees;
  // gives the chunk up when it will never be merged.
  void next_block(std::unique_lock<std::mutex>& hold) {
    assert(!block_);
    while (w_.free_blocks.empty()) {
      merge_done(s_, w_, hold);
      if (!w_.free_blocks.empty()) break;
      if (s_.stop.load() <= i_) {
        given_up_ = true;
        return;
      }
      s_.wait(hold, w_.number, Shared::Waits::kForBlock);
    }
    block_ = w_.free_blocks.back();
    w_.free_blocks.pop_back();
  }
  void next_block() {
    std::unique_lock<std::mutex> hold(s_.lock);
    if (!chunk_.streaming) {
      chunk_.streaming = true;
      s_.records = true;
      chunk_.worker = &w_;
    }
    next_block(hold);
  }
  // Hands the full block over and takes another.
  void hand_over() {
    std::unique_lock<std::mutex> hold(s_.lock);
    chunk_.filled[chunk_.filled_count++] = block_;
    block_ = nullptr;
    s_.done_at(i_) = &chunk_;
    s_.wake(kCallingThread);
    next_block(hold);
  }

  Shared& s_;
  Worker& w_;
  const std::size_t i_;
  Chunk& chunk_;
  const bool tally_;
  RecordBlock* block_ = nullptr;
  bool keep_known_ = s_.readers_hash && !options.area_list_given;
  std::size_t looked_ = 0, found_known_ = 0;  // records, and those of the tally's names
  bool given_up_ = false;
  std::int64_t cut_at_ = 0;
};

void work(Shared& s, Worker& w) {
  std::unique_lock<std::mutex> hold(s.lock);
  while (!s.started) s.started_cv.wait(hold);
  for (;;) {
    merge_done(s, w, hold);
    if (s.merged >= s.end()) return;
    // Once records come, the list's thread is what the scan waits for:
    // more readers than feed it would only wait on the lock.
    if (s.records && w.number > kRecordReaders) return;
    if (s.taken_to == s.plan.back() || s.next >= s.stop.load() || s.next >= s.merged + s.ahead ||
        (s.records && w.owner && s.others)) {
      s.wait(hold, w.number, Shared::Waits::kForWork);
      continue;
    }
    assert(!s.spare.empty() && "so a spare chunk is always there");
    Chunk& chunk = *s.spare.back();
    s.spare.pop_back();
    const std::size_t i = s.take(chunk);
    // One reader alone, once records come, leaves the hashing to the list's
    // thread: the chunk keeps no tally, whose names the reader would hash.
    const bool tally = s.readers_hash || !s.records;
    assert(s.next - s.merged <= s.ahead && "at most `ahead` chunks taken and not yet merged");
    hold.unlock();
    ChunkReading reading(s, w, i, chunk, tally);
    End end;
    try {
      const MayRunOut may_fail(true);
      chunk.tally.clear();
      end = reading.read();
    } catch (const std::bad_alloc&) {
      end = End::kCutShort;  // at its tally, before any record: left to the reading in order
    }
    hold.lock();
    assert(end != End::kCutShort || !chunk.entering || !chunk.tally.names.empty());
    reading.finish(end);
  }
}

void* run_worker(void* worker) {
  Worker& w = *static_cast<Worker*>(worker);
  work(*w.shared, w);
  return nullptr;
}

}  // namespace

unsigned scan_threads(std::int64_t size, unsigned cpus) {
  return static_cast<unsigned>(
      std::min<std::int64_t>({cpus, kMaxThreads, std::max<std::int64_t>(size, 0) / kBytesPerThread}));
}

ChunkScan scan_chunks(const FileSource& log, AreaNode*& head, Count& found, const ScanSettings& set) {
  const std::int64_t size = log.regular_size();
  if (size < set.min_size || size <= 0) return {};
  unsigned threads = set.threads ? set.threads : scan_threads(size, platform::usable_cpus());
  if (threads < 2 && !set.threads) return {};
  // The threads allocate seldom (the spare chunks spare them that): one
  // heap for all of them, where the system would give each its own.
  platform::limit_thread_heaps();

  std::size_t chunk = set.chunk, first = set.first_chunk;
  if (!chunk) {
    const std::size_t most =
        platform::file_in_memory(log.file(), size) == platform::InMemory::kYes ? kMaxCachedChunk : kMaxChunk;
    chunk = std::clamp<std::size_t>(static_cast<std::size_t>(size) / (kChunksPerThread * threads), kMinChunk,
                                    most);
    if (!first) first = std::min(chunk, kFirstChunk);
  }
  const std::vector<std::int64_t> bounds = plan_chunks(log, chunk, set.line_search, first, threads);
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
    const MayRunOut may_fail(true);
    try {
      s = std::make_unique<Shared>(log, bounds, set, head, found);
      s->sleepers = std::make_unique<Shared::Sleeper[]>(threads);
      s->sleepers_count = threads;
      // Threads + 2 chunks are the threads' need; as many again where memory
      // allows keep a thread that lags (its first chunk, a descheduled one)
      // from holding the others, which would wait for its merge.
      const std::size_t ahead = 2 * static_cast<std::size_t>(threads) + 2;
      s->storage.reserve(ahead);
      s->spare.reserve(ahead);
      s->done.reserve(ahead);
      workers.reserve(threads);
      for (unsigned t = 0; t < threads; ++t) {
        Worker w;
        w.shared = s.get();
        w.number = t;
        w.reader = std::make_unique<WindowReader>(set.block);
        w.free_blocks.reserve(kBlocksPerWorker);
        const std::size_t block_size = RecordBlock::storage_size(set.record_pieces);
        w.block_storage.reset(new char[kBlocksPerWorker * block_size]);
        for (std::size_t k = 0; k < kBlocksPerWorker; ++k) {
          std::unique_ptr<RecordBlock>& b = w.blocks[k];
          b = std::make_unique<RecordBlock>(set.record_pieces, w.block_storage.get() + k * block_size);
          w.free_blocks.push_back(b.get());
        }
        workers.push_back(std::move(w));
      }
      while (s->storage.size() < ahead) {
        s->storage.push_back(std::make_unique<Chunk>(set));
        s->spare.push_back(s->storage.back().get());
      }
    } catch (const std::bad_alloc&) {
    }
  }
  if (!s) return {};
  const std::size_t got = std::min(workers.size(), s->spare.size());
  if (got < threads && got < 2) return {};
  workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(got), workers.end());
  threads = static_cast<unsigned>(got);
  s->ahead = s->spare.size();
  s->done.assign(s->ahead, nullptr);
  s->fail_merge = set.fail_merge;

  unsigned running = 1;  // this thread is the first worker
  while (running < threads && platform::start_thread(workers[running].thread, run_worker, &workers[running]))
    ++running;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    s->started = true;
    s->others = running - 1;
    s->readers_hash = s->others >= 2;
  }
  s->started_cv.notify_all();
  workers[kCallingThread].owner = true;
  work(*s, workers[kCallingThread]);
  for (unsigned t = 1; t < running; ++t) platform::join_thread(workers[t].thread);

  if (set.after_chunks) set.after_chunks(set.context);
  assert(s->merged == s->end());
  release_reserve(head);
  ChunkScan scan;
  scan.counted_to = s->cut_at >= 0 ? s->cut_at : s->merged_to;
  scan.skip = s->entered_at_stop;
  scan.ended = s->ended_by_ctrl_z;
  scan.threads = running;
  return scan;
}
