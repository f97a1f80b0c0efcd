// Logs made at random from pieces that meet the reader's seams often, for
// the tests that compare a reading with the model on many files.
#ifndef MTALLY_TESTS_GENERATED_LOG_H_
#define MTALLY_TESTS_GENERATED_LOG_H_

#include <cstddef>
#include <random>
#include <span>
#include <string>
#include <string_view>

// A number in [0, n) from RNG.
inline std::size_t below(std::mt19937& rng, std::size_t n) { return static_cast<std::size_t>(rng()) % n; }

inline std::string x(std::size_t n) { return std::string(n, 'x'); }

struct LogRecipe {
  std::span<const std::string_view> tokens;
  std::size_t max_tokens;     // a file has fewer pieces than this
  std::size_t ctrl_z_one_in;  // a Ctrl-Z token is kept once in so many: it ends an mtallyd file
  int min_count;  // the counts of the usual counted lines: MIN_COUNT and the COUNTS numbers behind it
  std::size_t counts;
  std::size_t names;        // they name N0, N1, ...
  std::size_t line_weight;  // how much likelier a usual counted line is than one token
};

// A file of pieces: a token, a run of up to 600 x (which takes the line near
// or over a piece boundary), or a counted line of the usual shape.
inline std::string generated_log(std::mt19937& rng, const LogRecipe& r) {
  std::string bytes;
  const std::size_t pieces = below(rng, r.max_tokens);
  for (std::size_t t = 0; t < pieces; ++t) {
    const std::size_t pick = below(rng, r.tokens.size() + 1 + r.line_weight);
    if (pick < r.tokens.size()) {
      if (r.tokens[pick] != "\x1a" || below(rng, r.ctrl_z_one_in) == 0) bytes += r.tokens[pick];
    } else if (pick == r.tokens.size()) {
      bytes += x(below(rng, 601));
    } else {
      bytes += "08:17 " + std::to_string(static_cast<int>(below(rng, r.counts)) + r.min_count) +
               " new messages in N" + std::to_string(below(rng, r.names)) + "\n";
    }
  }
  return bytes;
}

#endif  // MTALLY_TESTS_GENERATED_LOG_H_
