// What a page of a file costs to bring in, read(2) into a buffer against a
// view of the file mapped into memory, on this machine: each way passes
// the same light AVX2 kernel (a newline count) over the whole file, the
// ways taking turns in each round.  Prints each way's median and its ratio
// to read(2).  This is the measurement behind the readers' choice of read(2)
// (HACKING.md, "Decisions").  Linux and x86-64 only.
//
//   read_vs_map FILE [ROUNDS]

#include <fcntl.h>
#include <immintrin.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  std::vector<double> times;
};

std::uint64_t pass(int fd, std::size_t size, const Way& way, char* buffer) {
  std::uint64_t count = 0;
  if (!way.view) {
    constexpr std::size_t kBlock = 256 * 1024;
    for (std::size_t at = 0; at < size;) {
      const ssize_t got = pread(fd, buffer, kBlock, static_cast<off_t>(at));
      if (got <= 0) std::exit(1);
      count += newlines(buffer, static_cast<std::size_t>(got), 0);
      at += static_cast<std::size_t>(got);
    }
    return count;
  }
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
  if (argc < 2) {
    std::fprintf(stderr, "usage: read_vs_map FILE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
  const int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) {
    std::perror(argv[1]);
    return 1;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // Aligned as the window reader's block is: a read(2) into a buffer 16
  // bytes off a 32-byte boundary was seen to take three times as long.
  alignas(64) static char buffer[256 * 1024];
  Way ways[] = {{"read(2), 256 KiB blocks", 0, 0, {}},
                {"one view", SIZE_MAX, 0, {}},
                {"one view, prefetch 4 KiB ahead", SIZE_MAX, 4096, {}},
                {"views of 8 MiB, prefetch 4 KiB ahead", 8 << 20, 4096, {}}};
  std::uint64_t expect = 0;
  for (int r = 0; r < rounds; ++r)
    for (Way& way : ways) {
      const double t0 = now();
      const std::uint64_t count = pass(fd, size, way, buffer);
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
