#include "tally/count_and_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The quick count against the rule itself, on every shape a count can have
// at the seventh byte: up to 20 blanks, a sign or other white space, up to
// ten digits (past both editions' width), and what stands behind them; with
// room behind it all for the quick reads.
TEST(CountAt, ReadsWhatReadCountReads) {
  const char* const fronts[] = {"", "-", "+", "\t", "\v", " -", "--", "x"};
  const char* const numbers[] = {"",      "0",       "7",        "42",          "999",        "1234",
                                 "65535", "65536",   "1234567",  "12345678",    "4294967295", "4294967296",
                                 "00012", "9999999", "99999999", "123456789012"};
  // The bytes just outside the digits too: '/' and ':'.
  const char* const ends[] = {" new messages in AREA", "new", "\tx", "abc", "-1", "\n", "", "/", ":0"};
  for (std::size_t blanks = 0; blanks <= 20; ++blanks)
    for (const char* front : fronts)
      for (const char* number : numbers)
        for (const char* end : ends) {
          const std::string text = std::string(blanks, ' ') + front + number + end + std::string(32, '\0');
          ASSERT_EQ(count_at(text.data()), read_count(text.data())) << '"' << text.c_str() << '"';
        }
}

}  // namespace
