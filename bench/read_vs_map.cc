// What a page of a file costs to bring in, read(2) into a buffer against a
// view of the file mapped into memory, on this machine: each way passes
// the same light AVX2 kernel (a newline count) over the whole file, the
// ways taking turns in each round.  Prints each way's median and its ratio
// to read(2).  This is the measurement behind the readers' choice of read(2)
// (HACKING.md, "Decisions").  With --threads N, also N threads reading
// chunks of 8 MiB in turn: the least time such reads alone take on N CPUs.
// Linux and x86-64 only.
//
//   read_vs_map [--threads N] FILE [ROUNDS]

#include <fcntl.h>
#include <immintrin.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace {

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Newlines in [P, P + N), 64 bytes a step, with a prefetch AHEAD bytes
// ahead of each step when AHEAD is not 0.
__attribute__((target("avx2,popcnt"))) std::uint64_t newlines(const char* p, std::size_t n,
                                                              std::size_t ahead) {
  const __m256i lf = _mm256_set1_epi8('\n');
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    if (ahead) __builtin_prefetch(p + i + ahead);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const std::uint64_t mask =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lf))) |
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, lf))))
            << 32;
    count += static_cast<std::uint64_t>(__builtin_popcountll(mask));
  }
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

struct Way {
  const char* name;
  std::size_t view;   // 0: read(2) in blocks of 256 KiB; else views of this many bytes (SIZE_MAX: one)
  std::size_t ahead;  // the prefetch distance
  unsigned threads;   // for read(2): this many, each reading chunks of 8 MiB in turn
  std::vector<double> times;
};

constexpr std::size_t kBlock = 256 * 1024;
// Aligned as the window reader's block is: a read(2) into a buffer 16
// bytes off a 32-byte boundary was seen to take three times as long.
struct alignas(64) Block {
  char bytes[kBlock];
};

// Newlines in [AT, END) of the file, read into BUFFER.
std::uint64_t read_range(int fd, std::size_t at, std::size_t end, Block& buffer) {
  std::uint64_t count = 0;
  while (at < end) {
    const ssize_t got = pread(fd, buffer.bytes, std::min(kBlock, end - at), static_cast<off_t>(at));
    if (got <= 0) std::exit(1);
    count += newlines(buffer.bytes, static_cast<std::size_t>(got), 0);
    at += static_cast<std::size_t>(got);
  }
  return count;
}

std::uint64_t pass(int fd, std::size_t size, const Way& way, Block* buffers) {
  if (!way.view && way.threads <= 1) return read_range(fd, 0, size, buffers[0]);
  if (!way.view) {
    constexpr std::size_t kChunk = 8 << 20;
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> count{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < way.threads; ++t)
      threads.emplace_back([&, t] {
        for (std::size_t at; (at = next.fetch_add(kChunk)) < size;)
          count += read_range(fd, at, std::min(size, at + kChunk), buffers[t]);
      });
    for (std::thread& thread : threads) thread.join();
    return count;
  }
  std::uint64_t count = 0;
  for (std::size_t at = 0; at < size; at += way.view) {
    const std::size_t len = std::min(way.view, size - at);
    void* v = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(at));
    if (v == MAP_FAILED) std::exit(1);
    madvise(v, len, MADV_SEQUENTIAL);
    count += newlines(static_cast<const char*>(v), len, way.ahead);
    munmap(v, len);
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 0;
  if (argc > 2 && std::string_view(argv[1]) == "--threads") {
    threads = static_cast<unsigned>(std::atoi(argv[2]));
    argv += 2;
    argc -= 2;
  }
  if (argc < 2 || (threads < 2 && threads != 0)) {
    std::fprintf(stderr, "usage: read_vs_map [--threads N] FILE [ROUNDS]   (N at least 2)\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
  const int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0 || rounds < 1) {
    std::perror(argv[1]);
    return 1;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::unique_ptr<Block[]> buffers(new Block[std::max(threads, 1u)]);
  std::vector<Way> ways = {{"read(2), 256 KiB blocks", 0, 0, 1, {}},
                           {"one view", SIZE_MAX, 0, 1, {}},
                           {"one view, prefetch 4 KiB ahead", SIZE_MAX, 4096, 1, {}},
                           {"views of 8 MiB, prefetch 4 KiB ahead", 8 << 20, 4096, 1, {}}};
  if (threads) ways.push_back({"read(2) by the threads, chunks of 8 MiB in turn", 0, 0, threads, {}});
  std::uint64_t expect = 0;
  for (int r = 0; r < rounds; ++r)
    for (Way& way : ways) {
      const double t0 = now();
      const std::uint64_t count = pass(fd, size, way, buffers.get());
      way.times.push_back(now() - t0);
      if (!expect) expect = count;
      if (count != expect) return 1;
    }
  std::printf("%s: %zu bytes, %d rounds, medians\n| way | s | / read(2) |\n|---|---:|---:|\n", argv[1], size,
              rounds);
  double base = 0;
  for (Way& way : ways) {
    std::sort(way.times.begin(), way.times.end());
    const double median = way.times[way.times.size() / 2];
    if (!base) base = median;
    std::printf("| %s | %.3f | %.2f |\n", way.name, median, median / base);
  }
}
