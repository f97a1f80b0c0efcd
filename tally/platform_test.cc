#include "tally/platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/run_tool.h"

namespace {

// The parallel scan's hint.  A file of holes has no page in memory; the
// same size written has every page there, until the system needs the
// memory, which a test file of a few MiB does not make it.
TEST(FileInMemory, HolesAreNotWrittenBytesAre) {
  constexpr std::int64_t kSize = 8 << 20;
  TempDir dir;
  dir.write("holes", "");
  std::filesystem::resize_file(dir.path() + "/holes", kSize);
  dir.write("written", std::string(kSize, 'x'));
  const platform::OpenedFile holes = platform::open_for_reading((dir.path() + "/holes").c_str());
  const platform::OpenedFile written = platform::open_for_reading((dir.path() + "/written").c_str());
  ASSERT_EQ(holes.regular_size, kSize);
  ASSERT_EQ(written.regular_size, kSize);
  const platform::InMemory of_holes = platform::file_in_memory(holes.file, kSize);
  const platform::InMemory of_written = platform::file_in_memory(written.file, kSize);
  platform::close_file(holes.file);
  platform::close_file(written.file);
  if (of_holes == platform::InMemory::kUnknown) GTEST_SKIP() << "the system cannot say";
  EXPECT_EQ(of_holes, platform::InMemory::kNo);
  EXPECT_EQ(of_written, platform::InMemory::kYes);
}

TEST(FileInMemory, EmptyOrNoFileCannotBeTold) {
  TempDir dir;
  dir.write("empty", "");
  const platform::OpenedFile empty = platform::open_for_reading((dir.path() + "/empty").c_str());
  EXPECT_EQ(platform::file_in_memory(empty.file, 0), platform::InMemory::kUnknown);
  platform::close_file(empty.file);
  EXPECT_EQ(platform::file_in_memory(platform::kNoFile, 1 << 20), platform::InMemory::kUnknown);
}

}  // namespace
