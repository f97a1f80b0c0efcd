#include "tests/seam_cases.h"

#include <cstddef>
#include <string>
#include <vector>

#include "tests/generated_log.h"

namespace {

const std::string kPhrase = "new messages in";

// Lines whose count is read in one step or is not: blanks before it, up to
// 8 digits and more, tabs, signs, other bytes behind the digits.
std::string count_shapes() {
  std::string bytes;
  for (const char* count :
       {"5", "      5", "       5", "        5", "         5", "1234567", "12345678", "123456789012",
        "   \t7", " \t 7", "7x", "- 7", "0000042", "   -12", "  +3", "9999999", "  2147483647", "4294967295"})
    bytes += std::string("08:17 ") + count + " new messages in COUNT\n";
  return bytes;
}

// Bytes that look like the phrase to a quick test but are not it: the
// phrase with one byte changed at each place, and 'n' and 'n' 14 bytes
// apart (the phrase's first and last byte).
std::string near_misses() {
  std::string bytes;
  for (std::size_t k = 0; k < kPhrase.size(); ++k) {
    std::string miss = kPhrase;
    miss[k] = 'X';
    bytes += "08:17 1 " + miss + " MISS\n";
  }
  bytes += "08:17 2 xnxxxxxxxxxxxxxnnxxxxxxxxxxxxxnx new messages in HIT\n";
  return bytes;
}

// More counted lines than one batch of candidates, in one window.
std::string many_lines() {
  std::string bytes;
  for (int i = 0; i < 300; ++i)
    bytes += std::to_string(i % 10) + " new messages in A" + std::to_string(i % 7) + "\n";
  return bytes;
}

// Many phrase candidates ('n' and 'n' 14 bytes apart) in every 64 bytes,
// so that batches of candidates fill up often, with phrases among them, in
// short lines and in one longer than a piece.
std::string dense_candidates() {
  std::string bytes;
  const std::string wg = "nnnnnnnnnnnnnnnnnnnnnnnnnnnn";
  for (int i = 0; i < 60; ++i) {
    std::string line = std::to_string(i) + " ";
    for (int k = 0; k < i % 6; ++k) line += wg;
    bytes += line + " new messages in W" + std::to_string(i % 4) + " " + wg + "\n";
  }
  std::string long_line;
  for (int k = 0; k < 80; ++k) long_line += k % 9 ? wg : " 3 new messages in L ";
  return bytes + long_line + "\n";
}

}  // namespace

const std::vector<SeamCase>& seam_cases() {
  static const std::vector<SeamCase> cases = {
      {"count_shapes", count_shapes()},
      {"dense_candidates", dense_candidates()},
      {"near_misses", near_misses()},
      {"many_lines", many_lines()},
      {"plain_lines",
       "08:17 35 new messages in MO.BOOKS\n08:17 2 new messages in FIDO (x)\nnoise\n"
       "12345 -7 new messages in NEG\n08:17 3 new messages in A\n08:17 4 new messages in B\nnoise\n"
       "08:17 5 new messages in A\n"},
      {"crlf_lines",
       "08:17 35 new messages in MO.BOOKS\r\n08:17 2 new messages in FIDO\r\n\r\nx\r\n"
       "08:17 3 new messages in A\r\n\r\n08:17 4 new messages in B\r\n"},
      {"lone_cr_line_ends",
       "08:17 3 new messages in A\r08:17 4 new messages in B\r\n08:17 1 new messages in A\n"
       "08:17 3 new messages in A\r08:17 4 new messages in B\r"},
      {"zero_byte_before_second_phrase", std::string("08:17 3 new messages in A \0 new messages in B\n", 46)},
      {"phrase_twice_counts_first", "08:17 3 new messages in A new messages in B\n"},
      {"overlapping_phrases", "08:17 3 new messages inew messages in C\n"},
      {"phrase_ends_line_or_file",
       "08:17 6 new messages in\n08:17 7 new messages in \n08:17 8 new messages in"},
      {"phrase_in_first_bytes", "new messages in A\n12 new messages in B\n123456new messages in C\n"},
      {"long_line_phrase_ends_at_510", x(495) + "new messages in" + "NEXT 4 new messages in B\n"},
      {"name_cut_by_510", x(480) + "new messages in " + x(40) + "\n"},
      {"exactly_510_then_newline", x(494) + "new messages in\n" + "08:17 2 new messages in B\n"},
      {"crlf_at_510", x(480) + "new messages in " + x(13) + "\r\n08:17 1 new messages in B\r\n"},
      // Runs of carriage returns of every length up to 17, between bytes of
      // a counted line, and one of 600 that moves the piece boundary.
      {"cr_runs",
       [] {
         std::string bytes;
         for (std::size_t n = 1; n <= 17; ++n)
           bytes += "08:1" + std::string(n, '\r') + "7 " + std::to_string(n) + " new" + std::string(n, '\r') +
                    " messages in R" + std::string(n, '\r') + "UN\r\n";
         return bytes + x(300) + std::string(600, '\r') + x(200) + "new messages in C\n";
       }()},
      {"ctrl_z_inside_line",
       "08:17 1 new messages in A\x1a"
       "08:17 2 new messages in B\n08:17 3 new messages in C\n"},
      {"ctrl_z_behind_cr",
       "08:17 1 new messages in A\n\r\x1a"
       "08:17 2 new messages in B\n"},
      {"ctrl_z_after_cr_in_line",
       "08:17 1 new messages in A\r\x1a"
       "08:17 2 new messages in B\n"},
      {"ctrl_z_splits_phrase",
       "08:17 1 new mess\x1a"
       "ages in A\n08:17 2 new messages in B\n"},
      {"ctrl_z_after_full_piece_and_cr", x(509) + "\r" +
                                             "x\x1a"
                                             "08:17 2 new messages in B\n"},
      {"ctrl_z_in_long_line", x(600) + "\x1a"
                                       "08:17 2 new messages in B\n"},
      {"two_ctrl_z",
       "08:17 1 new messages in A\x1a\x1a"
       "08:17 2 new messages in B\n"},
      {"high_bytes",
       "08:17 1 new messages in \xe9t\xe9\n08:17 2 new messages in A\x80"
       "B\n"
       "08:17 3 new messages in\xff"
       "C\n"},
      {"signs_and_overflow",
       "08:17 +5 new messages in A\n08:17 --5 new messages in A\n"
       "08:17 4294967297 new messages in A\n08:17 32768 new messages in A\n"
       "08:17 \t 65536 new messages in A\n"},
      {"no_final_newline", "08:17 3 new messages in A\n08:17 4 new messages in B"},
      {"cr_inside_lines",
       "08:17 1\r2 new messages in AB\rCD\n08:17 4 new mes\rsages in SPLIT\n\r08:17 5 new messages in C\n"
       "08:17 4 new mes\rsages in SPLIT\n08:17 5 new messages in\r AFTER\n"},
      {"zero_bytes", std::string("08:17 3 \0 new messages in HIDDEN\n08:17 4 new messages in SEEN\n"
                                 "08:17 3 new messages in\0NAME\n08:17 3 new messages in \0NAME\n",
                                 120)},
      {"ctrl_z_at_line_start",
       "08:17 1 new messages in A\n\x1a"
       "08:17 2 new messages in B\n08:17 3 new messages in C\n"},
      {"ctrl_z_after_full_piece", x(510) + "\x1a"
                                           "08:17 2 new messages in B\n08:17 2 new messages in C\n"},
      // Chunks that begin inside a line find their piece start from what
      // came before: a newline and a Ctrl-Z close together, then a long line.
      {"ctrl_z_then_long_line", "a\n" + x(20) + "\x1a" + x(510) + "08:17 7 new messages in AFTER_Z\n" +
                                    x(20) + "\r\x1a" + x(1020) + "08:17 9 new messages in LATE\n"},
      {"long_lines", x(520) + " 9 new messages in LONG\n" + x(500) + "new messages in CUT\n" + x(510) +
                         "abcdef 77 new messages in P2\n08:17 1 new messages in A\n"},
      {"cr_moves_510", x(200) + "\r\r\r" + x(290) + "new messages in C\n08:17 1 new messages in A\n"},
      // Under an area list an unknown name joins at its first zero-count
      // line and keeps only the sum from there; the order of joining is the
      // order of those lines, not of the names' first lines.
      {"zero_count_joins",
       "08:17 5 new messages in LATE\n08:17 2 new messages in EARLY\n08:17 0 new messages in EARLY\n"
       "08:17 7 new messages in EARLY\n08:17 0 new messages in LATE\n08:17 3 new messages in LATE\n"
       "08:17 9 new messages in NEVER\n08:17 -9 new messages in NEVER\n08:17 1 new messages in A\n"},
      // 65536 is 0 in mtallyd, so there it lets the name in.
      {"zero_at_the_width",
       "08:17 4 new messages in W\n08:17 65536 new messages in W\n08:17 6 new messages in W\n"},
      {"sums_wrap",
       "08:17 2147483647 new messages in A\n08:17 1 new messages in A\n08:17 32767 new messages in B\n"
       "08:17 1 new messages in B\n08:17 4294967295 new messages in B\n"},
      {"names_first_seen_late",
       "noise\nnoise\nnoise\n08:17 1 new messages in Z\nnoise\n08:17 1 new messages in Y\n"
       "08:17 1 new messages in Z\n08:17 1 new messages in X\n"},
  };
  return cases;
}
