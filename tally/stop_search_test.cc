// Every search that stops at the bytes the window reader must deal with (a
// Ctrl-Z, a carriage return that no newline follows) against the one scalar
// rule, stops_search, on the same bytes, at every vector level: the
// stop-byte search the reader uses and the stop test inside the piece
// search.  If two of them disagreed, the reader would hand a stop byte back
// and forth without end.  The piece search's hits at each level are held to
// the bytewise search's, which the reader tests hold to the model.
#include "tally/stop_search.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tally/cpu.h"
#include "tally/log_pieces.h"
#include "tally/phrase_search.h"
#include "tally/text_rules.h"

namespace {

// The first offset in [FROM, TO) that stops a search; NEXT_AT_TO is the
// byte behind the last one, as the search may see it.
std::size_t first_stop(const std::string& d, std::size_t from, std::size_t to, char next_at_to) {
  for (std::size_t i = from; i < to; ++i)
    if (stops_search(d[i], i + 1 < to ? d[i + 1] : next_at_to)) return i;
  return to;
}

std::vector<VectorLevel> supported_levels() {
  std::vector<VectorLevel> levels;
  for (int l = 0; vector_level_supported(static_cast<VectorLevel>(l)); ++l)
    levels.push_back(static_cast<VectorLevel>(l));
  return levels;
}

class StopSearch : public testing::Test {
 protected:
  ~StopSearch() override { set_vector_level(best_); }

  // Checks both searches on the first SIZE bytes of TEXT, at every level.
  void check(const std::string& text, std::size_t size, const std::string& title) {
    // Room behind the text for what the searches may read, zeroed as the
    // reader zeroes it.
    std::string d = text.substr(0, size) + std::string(kWindowSlack, '\0');
    for (const VectorLevel level : supported_levels()) {
      SCOPED_TRACE(title + " at " + vector_level_name(level) + ", " + std::to_string(size) + " bytes");
      set_vector_level(level);
      for (std::size_t from : {std::size_t{0}, std::size_t{1}, size / 2}) {
        if (from > size) continue;
        EXPECT_EQ(find_stop(d.data(), from, size), first_stop(d, from, size, '\0')) << "from " << from;
      }
      // From the text's start, and from the start of its second line, as
      // the reader goes on behind a stop byte.
      const std::size_t second = d.find('\n') < size ? d.find('\n') + 1 : 0;
      for (std::size_t line : {std::size_t{0}, second}) {
        SCOPED_TRACE("searched from " + std::to_string(line));
        const Search got = search(d, size, line);
        EXPECT_EQ(got.stop, first_stop(d, line, size, d[size]));
        set_vector_level(VectorLevel::kBytewise);
        const Search want = search(d, size, line);
        set_vector_level(level);
        EXPECT_EQ(got.hits, want.hits);
      }
    }
  }

  struct Search {
    std::size_t stop;
    std::vector<std::tuple<std::uint32_t, std::uint32_t>> hits;
  };

  static Search search(const std::string& d, std::size_t size, std::size_t line) {
    std::vector<PhraseHit> room(size / kPhraseLen + 2);
    PieceSearch s;
    s.hits = room.data();
    s.line = s.looked = line;
    Search result{find_pieces(d.data(), size, s), {}};
    for (std::size_t k = 0; k < s.count; ++k) result.hits.emplace_back(s.hits[k].piece, s.hits[k].at);
    return result;
  }

  const VectorLevel best_ = vector_level();
};

TEST_F(StopSearch, FixedCases) {
  const std::string x(100, 'x');
  const struct {
    const char* title;
    std::string text;
  } cases[] = {
      {"none", x + x},
      {"ctrl_z", x + "\x1a" + x},
      {"ctrl_z_in_a_line_of_a_log",
       "08:17 1 new messages in A\x1a"
       "08:17 2 new messages in B\n"},
      {"cr_lf_stays", x + "\r\n" + x},
      {"lone_cr", x + "\rx" + x},
      {"cr_cr_lf", x + "\r\r\n" + x},
      {"cr_at_the_end", x + "\r"},
      {"zero_bytes_do_not_stop", x + std::string(70, '\0') + x},
      {"ctrl_z_behind_zero_bytes", std::string(70, '\0') + "\x1a"},
      {"cr_before_lf_at_step_edges", std::string(63, 'x') + "\r\n" + std::string(62, 'x') + "\r\n" + x},
      {"lone_cr_at_step_edges", std::string(63, 'x') + "\rx" + std::string(63, 'x') + "\r" + x},
  };
  for (const auto& c : cases) check(c.text, c.text.size(), c.title);
}

// Random text of the bytes that matter, so that every position in a step,
// every seam between steps and the last bytes before the end are met.
TEST_F(StopSearch, RandomBytesAtEverySize) {
  std::mt19937 rng(7);
  const char bytes[] = {'x', 'x', 'x', '\n', '\r', '\0', kCtrlZ, 'n', 'n'};
  for (int round = 0; round < 400; ++round) {
    const std::size_t size = rng() % 300;
    std::string text(size, 'x');
    const unsigned rare = 1 + rng() % 60;  // one byte in RARE is not an 'x'
    for (char& c : text)
      if (rng() % rare == 0) c = bytes[rng() % sizeof bytes];
    check(text, size, "round " + std::to_string(round));
  }
}

// The piece search looks for stop bytes and zero bytes once per stretch and
// goes over a stretch that holds one again: such bytes at the first and
// last bytes of stretches, a stretch's end inside a phrase, a CR LF or a
// count, in a log of counted lines that span three stretches.
TEST_F(StopSearch, BytesAtTheSeamsOfStretches) {
  std::string log;
  for (int k = 0; log.size() < 3 * kSearchStretch + 200; ++k)
    log += "08:17 " + std::to_string(k % 97) + " new messages in AREA." + std::to_string(k % 13) + "\n";
  const struct {
    const char* title;
    std::string bytes;
  } kinds[] = {
      {"ctrl_z", "\x1a"},
      {"lone_cr", "\r"},
      {"cr_lf", "\r\n"},
      {"zero", std::string(1, '\0')},
      {"zero_run", std::string(100, '\0')},
      {"phrase", "new messages in X"},
      {"line", "\n08:17 5 new messages in SEAM\n"},
  };
  for (const auto& kind : kinds)
    for (std::size_t seam : {kSearchStretch, 2 * kSearchStretch})
      for (std::size_t back = 0; back <= 17; ++back) {
        std::string text = log;
        text.replace(seam - back, kind.bytes.size(), kind.bytes);
        check(text, text.size(),
              std::string(kind.title) + " " + std::to_string(back) + " before " + std::to_string(seam));
        if (HasFailure()) return;
      }
}

}  // namespace
