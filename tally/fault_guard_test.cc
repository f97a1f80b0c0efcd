/*
 * Checks guarded() with a real SIGBUS: the fixture maps a file, shortens it under the mapping, and
 * the tests touch a byte on either side of the cut, on one thread, on several at once and without
 * a guard.
 */
#include "tally/fault_guard.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <string>
#include <thread>

#include "tests/run_tool.h"

namespace {

struct Touch {
  const volatile char* at;
  int sum = 0;
};

// The load comes before the store, so a fault at the load leaves sum as it was. The pointer is
// volatile to keep the compiler from dropping the load.
void touch(void* context) {
  Touch* t = static_cast<Touch*>(context);
  t->sum += t->at[0];
}

// A mapping of a file of two pages, cut to one page under it.
class CutMapping : public testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "no file is read through a mapping on Windows: nothing to guard";
#else
    page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    dir.write("f", std::string(2 * page, 'x'));
    path = dir.path() + "/f";
    fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    map = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, fd, 0));
    ASSERT_NE(map, MAP_FAILED);
    // The cut must follow the mapping: the second page stays mapped but has no file behind it, so
    // touching it raises SIGBUS.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(page)), 0);
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    if (map) munmap(map, 2 * page);
    if (fd >= 0) ::close(fd);
#endif
  }
  TempDir dir;
  std::string path;
  std::size_t page = 0;
  int fd = -1;
  char* map = nullptr;
};

TEST_F(CutMapping, TouchBehindTheCutEndsTheWorkNotTheProcess) {
  Touch before{map};
  EXPECT_TRUE(guarded(touch, &before));
  EXPECT_EQ(before.sum, 'x');
  Touch behind{map + page};
  EXPECT_FALSE(guarded(touch, &behind));
  EXPECT_EQ(behind.sum, 0);
  // The guard is ready again, and so is the next one.
  EXPECT_FALSE(guarded(touch, &behind));
  EXPECT_TRUE(guarded(touch, &before));
}

TEST_F(CutMapping, EachThreadHasItsOwnGuard) {
  bool results[4] = {};
  std::thread threads[4];
  for (int t = 0; t < 4; ++t)
    threads[t] = std::thread([&, t] {
      // Threads 0 and 2 touch the page that is left, 1 and 3 the one cut off.
      Touch touched{map + (t % 2 ? page : 0)};
      results[t] = guarded(touch, &touched);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(results[0]);
  EXPECT_FALSE(results[1]);
  EXPECT_TRUE(results[2]);
  EXPECT_FALSE(results[3]);
}

TEST_F(CutMapping, UnguardedTouchStillDies) {
  // The death test runs the touch in a child process, so this one survives.
  EXPECT_DEATH(
      {
        Touch t{map + page};
        touch(&t);
      },
      "");
}

}  // namespace
