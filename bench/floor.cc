// The floor: the least that any exact tally of a file does.  Every byte is
// read once with pread(2) into a buffer of 256 KiB and looked at (its
// newlines counted), on one thread or on N, each thread reading one
// contiguous range of the file through the one descriptor.  Prints the
// number of newlines; bench/table.sh times it beside the programs, so that
// each of their figures is also a ratio to this one on the same CPUs.
// With --chunk SIZE the threads take chunks of SIZE bytes in turn instead,
// as the programs' parallel scan does: what that order of reads costs by
// itself (on a file not in the page cache it undoes the kernel's
// read-ahead at every chunk).
//
//   floor [--threads N] [--chunk SIZE[K|M]] FILE

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBuffer = 256 * 1024;

// Newlines among the N bytes at P, 64 bytes a step: four 16-byte lanes
// that each count up to 255 matches per byte before they are summed.
using Lane = unsigned char __attribute__((vector_size(16)));

std::int64_t newlines(const char* p, std::size_t n) {
  std::int64_t lines = 0;
  std::size_t i = 0;
  while (i + 64 <= n) {
    Lane acc[4] = {};
    for (int step = 0; step < 255 && i + 64 <= n; ++step, i += 64) {
      for (int k = 0; k < 4; ++k) {
        Lane v;
        std::memcpy(&v, p + i + 16 * k, sizeof v);
        acc[k] -= reinterpret_cast<Lane>(v == '\n');  // a match is all ones: -1
      }
    }
    for (const Lane& a : acc)
      for (int b = 0; b < 16; ++b) lines += a[b];
  }
  for (; i < n; ++i) lines += p[i] == '\n';
  return lines;
}

// Newlines of the bytes [BEGIN, END) of FD, or -1 when a read fails or the
// file ends early.
std::int64_t count_range(int fd, std::int64_t begin, std::int64_t end) {
  // Page-aligned: the kernel's copy to an address a few bytes past a cache
  // line's start is several times as slow on some CPUs.
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  const std::unique_ptr<char, Free> buf(static_cast<char*>(std::aligned_alloc(4096, kBuffer)));
  if (!buf) return -1;
  std::int64_t lines = 0;
  while (begin < end) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(end - begin, kBuffer));
    const ssize_t got = pread(fd, buf.get(), want, static_cast<off_t>(begin));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    lines += newlines(buf.get(), static_cast<std::size_t>(got));
    begin += got;
  }
  return lines;
}

[[noreturn]] void usage() {
  std::fputs("usage: floor [--threads N] [--chunk SIZE[K|M]] FILE\n", stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 1;
  std::int64_t chunk = 0;
  const char* name = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
      if (threads == 0 || threads > 1024) usage();
    } else if (arg == "--chunk" && i + 1 < argc) {
      char* unit = nullptr;
      chunk = std::strtoll(argv[++i], &unit, 10);
      if (*unit == 'K') chunk <<= 10;
      if (*unit == 'M') chunk <<= 20;
      if (chunk <= 0 || (*unit && unit[1])) usage();
    } else if (!name && arg[0] != '-') {
      name = argv[i];
    } else {
      usage();
    }
  }
  if (!name) usage();
  const int fd = open(name, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(name);
    return 1;
  }
  const std::int64_t size = st.st_size;
  // Range T begins at the page below size * T / N: the kernel copies a
  // page to an address a few bytes short of a cache line's start several
  // times as slowly here, and every read of a range would.
  const auto begin = [&](unsigned t) { return t == threads ? size : size * t / threads / 4096 * 4096; };
  std::vector<std::int64_t> lines(threads, 0);
  std::atomic<std::int64_t> next{0};
  const auto scan = [&](unsigned t) {
    if (!chunk) {
      lines[t] = count_range(fd, begin(t), begin(t + 1));
      return;
    }
    for (std::int64_t at; lines[t] >= 0 && (at = next.fetch_add(chunk)) < size;) {
      const std::int64_t n = count_range(fd, at, std::min(size, at + chunk));
      lines[t] = n < 0 ? -1 : lines[t] + n;
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(scan, t);
  scan(0);
  for (std::thread& th : pool) th.join();
  std::int64_t total = 0;
  for (const std::int64_t n : lines) {
    if (n < 0) {
      std::fprintf(stderr, "%s: read failed or ended early\n", name);
      return 1;
    }
    total += n;
  }
  std::printf("%lld\n", static_cast<long long>(total));
  close(fd);
  return 0;
}
