// The piece search alone, at each vector level this processor has: a log
// read into memory, cut into windows that end behind a newline as the
// reader's are, and searched window by window, the levels taking turns in
// each round so that they see the same machine state.  Prints the median
// time of each level, its speed, its time as a ratio to AVX2's, and whether
// it found the same pieces as the bytewise search.  The fastest round is
// shown too: on a busy machine it is the steadier figure.
//
//   search_bench [--scan] [--level NAME] LOG [ROUNDS [WINDOW]]
//
// --scan times the window scan behind the search as well (the count and
// the name of every hit, scan_window), and compares the counts and names
// too; --level runs one level only (for a profiler).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <time.h>

#include "tally/count_and_name.h"
#include "tally/cpu.h"
#include "tally/log_pieces.h"
#include "tally/phrase_search.h"

namespace {

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Result {
  std::uint64_t hits = 0;
  std::uint64_t sum = 0;      // of the hits' offsets in the log
  std::uint64_t stopped = 0;  // windows in which a byte for the reader stopped the search
  std::uint64_t scanned = 0;  // with --scan: of the counts and the names' lengths and bytes
};

void take_piece(std::uint64_t& sum, const CountedPiece& p) {
  sum = sum * 31 + static_cast<std::uint64_t>(static_cast<UCount>(p.count)) + p.len * 7 +
        static_cast<unsigned char>(p.name[0]);
}

// Searches each window [cuts[k], cuts[k+1]) of D.
// With SCAN, scans each window's hits as well.
Result search_all(const char* d, const std::vector<std::size_t>& cuts, std::vector<PhraseHit>& hits,
                  bool scan) {
  Result r;
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    PieceSearch s;
    s.hits = hits.data();
    const std::size_t size = cuts[k + 1] - cuts[k];
    if (find_pieces(d + cuts[k], size, s) != size) ++r.stopped;
    r.hits += s.count;
    for (std::size_t h = 0; h < s.count; ++h) r.sum += cuts[k] + s.hits[h].at;
    if (scan)
      for_each_counted({d + cuts[k], size, s.hits, s.count},
                       [&](const CountedPiece& p) { take_piece(r.scanned, p); });
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  bool scan = false;
  const char* only = nullptr;
  for (; argc > 1 && argv[1][0] == '-' && argv[1][1] == '-'; --argc, ++argv) {
    if (std::string(argv[1]) == "--scan") {
      scan = true;
    } else if (std::string(argv[1]) == "--level" && argc > 2) {
      only = argv[2];
      --argc, ++argv;
    } else {
      argc = 0;
      break;
    }
  }
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: search_bench [--scan] [--level NAME] LOG [ROUNDS [WINDOW]]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  const std::size_t window = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 256 * 1024;
  if (rounds < 1 || window < 1024) {
    std::fprintf(stderr, "search_bench: bad ROUNDS or WINDOW\n");
    return 2;
  }
  std::string log;
  if (std::FILE* f = std::fopen(argv[1], "rb")) {
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) log.append(buf, n);
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) log.clear();
  }
  if (log.empty()) {
    std::fprintf(stderr, "search_bench: cannot read %s, or it is empty\n", argv[1]);
    return 1;
  }
  const std::size_t size = log.size();
  log.append(128, '\0');  // what the searches may read behind the text

  // Windows end behind the last newline within WINDOW bytes, or at WINDOW.
  std::vector<std::size_t> cuts{0};
  while (cuts.back() < size) {
    const std::size_t from = cuts.back(), to = std::min(size, from + window);
    std::size_t cut = to;
    if (to < size) {
      const std::size_t nl = log.rfind('\n', to - 1);
      if (nl != std::string::npos && nl >= from) cut = nl + 1;
    }
    cuts.push_back(cut);
  }
  std::vector<PhraseHit> hits(window / kPhraseLen + 2);

  std::vector<VectorLevel> levels;
  for (VectorLevel l : {VectorLevel::kBytewise, VectorLevel::kSse2, VectorLevel::kAvx2})
    if (vector_level_supported(l) && (!only || std::string(only) == vector_level_name(l)))
      levels.push_back(l);
  if (levels.empty()) {
    std::fprintf(stderr, "search_bench: no such level here: %s\n", only);
    return 2;
  }
  std::vector<std::vector<double>> times(levels.size());
  std::vector<Result> results(levels.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < levels.size(); ++k) {
      set_vector_level(levels[k]);
      const double t0 = now();
      results[k] = search_all(log.data(), cuts, hits, scan);
      times[k].push_back(now() - t0);
    }
  }

  std::printf("%s: %zu bytes, %zu windows of up to %zu bytes, median of %d rounds%s\n", argv[1], size,
              cuts.size() - 1, window, rounds, scan ? ", search and scan" : "");
  std::printf(
      "| level | median ms | GB/s | ratio to avx2 | min ms | min ratio to avx2 | hits | windows stopped | "
      "same as "
      "bytewise |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---|\n");
  std::vector<double> med(levels.size());
  double avx2 = 0, avx2_min = 0;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    std::sort(times[k].begin(), times[k].end());
    med[k] = times[k][times[k].size() / 2];
    if (levels[k] == VectorLevel::kAvx2) avx2 = med[k], avx2_min = times[k][0];
  }
  for (std::size_t k = 0; k < levels.size(); ++k) {
    const bool same = results[k].hits == results[0].hits && results[k].sum == results[0].sum &&
                      results[k].stopped == results[0].stopped && results[k].scanned == results[0].scanned;
    char ratio[32] = "-", min_ratio[32] = "-";
    if (avx2 > 0) {
      std::snprintf(ratio, sizeof ratio, "%.2f", med[k] / avx2);
      std::snprintf(min_ratio, sizeof min_ratio, "%.2f", times[k][0] / avx2_min);
    }
    std::printf("| %s | %.3f | %.2f | %s | %.3f | %s | %llu | %llu | %s |\n", vector_level_name(levels[k]),
                med[k] * 1e3, static_cast<double>(size) / med[k] / 1e9, ratio, times[k][0] * 1e3, min_ratio,
                static_cast<unsigned long long>(results[k].hits),
                static_cast<unsigned long long>(results[k].stopped), same ? "yes" : "NO");
  }
  for (std::size_t k = 0; k < levels.size(); ++k)
    if (results[k].hits != results[0].hits || results[k].sum != results[0].sum ||
        results[k].scanned != results[0].scanned)
      return 1;
  return 0;
}
