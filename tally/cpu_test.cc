#include "tally/cpu.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

namespace {

// The count's fast path finds the first non-blank byte as the lowest set
// bit of a word: the load must put the first byte lowest on every machine,
// big-endian ones included.
TEST(Cpu, LoadLe64PutsTheFirstByteLowest) {
  const char bytes[] = "\x01\x02\x03\x04\x05\x06\x07\x08\x09";
  EXPECT_EQ(load_le64(bytes), 0x0807060504030201ULL);
  EXPECT_EQ(load_le64(bytes + 1), 0x0908070605040302ULL);  // unaligned
  const char blanks[] = "   7    ";
  EXPECT_EQ(std::countr_zero(load_le64(blanks) ^ 0x2020202020202020ULL) / 8, 3);
}

}  // namespace
