#include "tally/last_byte.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tally/platform.h"

namespace {

const char* last_byte_reference(const char* p, std::size_t n, char c) {
  const char* found = nullptr;
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] == c) found = p + i;
  return found;
}

// Every length up to a few words, at every alignment, with newlines
// sparse, dense and absent; bytes that differ from '\n' by one bit nearby.
TEST(LastByte, AsTheScalarRuleAtEverySize) {
  std::mt19937 random(16);
  for (int density : {0, 2, 20, 90}) {
    for (std::size_t size = 0; size <= 70; ++size) {
      for (std::size_t align = 0; align < 8; ++align) {
        std::string bytes(align + size, 'x');
        for (char& b : bytes) {
          const unsigned r = random() % 100;
          b = r < static_cast<unsigned>(density) ? '\n' : r % 3 ? '\x0b' : static_cast<char>('\n' | 0x80);
        }
        const char* p = bytes.data() + align;
        SCOPED_TRACE(testing::Message() << "size " << size << " align " << align << " density " << density);
        EXPECT_EQ(last_byte_portable(p, size, '\n'), last_byte_reference(p, size, '\n'));
        EXPECT_EQ(platform::last_byte(p, size, '\n'), last_byte_reference(p, size, '\n'));
      }
    }
  }
}

}  // namespace
