#include "tally/cpu_quota.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/run_tool.h"

namespace {

struct QuotaCase {
  const char* title;
  std::string cgroup;                                      // proc/self/cgroup
  std::vector<std::pair<std::string, std::string>> files;  // below sys/fs/cgroup/
  unsigned cpus;
};

void PrintTo(const QuotaCase& c, std::ostream* os) { *os << c.title; }

class CpuQuota : public testing::TestWithParam<QuotaCase> {};

// Writes the case's tree: every directory on the way to each file made.
TEST_P(CpuQuota, ReadFromTheProcessGroup) {
  const QuotaCase& c = GetParam();
  TempDir dir;
  auto write = [&](const std::string& name, const std::string& bytes) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
      mkdir((dir.path() + "/" + name.substr(0, slash)).c_str(), 0755);
    dir.write(name, bytes);
  };
  write("proc/self/cgroup", c.cgroup);
  for (const auto& [name, bytes] : c.files) write("sys/fs/cgroup/" + name, bytes);
  EXPECT_EQ(cpu_quota(dir.path()), c.cpus);
  EXPECT_EQ(cpu_quota(dir.path() + "/"), c.cpus);
}

// Lines of other hierarchies ahead of LAST, filling more than one read.
std::string after_many_lines(const std::string& last) {
  std::string text;
  for (int i = 100; text.size() < 9000; ++i)
    text += std::to_string(i) + ":name=hierarchy" + std::to_string(i) + ":/\n";
  return text + last;
}

const QuotaCase kQuotaCases[] = {
    {"v2_no_quota", "0::/app\n", {{"app/cpu.max", "max 100000\n"}}, 0},
    {"v2_one_and_a_half_rounds_up", "0::/app\n", {{"app/cpu.max", "150000 100000\n"}}, 2},
    {"v2_whole_cpus", "0::/app\n", {{"app/cpu.max", "400000 100000\n"}}, 4},
    {"v2_below_one_is_one", "0::/app\n", {{"app/cpu.max", "10000 100000\n"}}, 1},
    // A group's quota holds for every group below it: the smallest counts.
    {"v2_parent_limits",
     "0::/outer/inner\n",
     {{"outer/cpu.max", "200000 100000\n"}, {"outer/inner/cpu.max", "max 100000\n"}},
     2},
    {"v2_child_smaller",
     "0::/outer/inner\n",
     {{"outer/cpu.max", "800000 100000\n"}, {"outer/inner/cpu.max", "300000 100000\n"}},
     3},
    // In a container the mount is the container's own group.
    {"v2_container_root", "0::/\n", {{"cpu.max", "100000 100000\n"}}, 1},
    {"v2_path_not_below_the_mount", "0::/host/container\n", {{"cpu.max", "250000 100000\n"}}, 3},
    {"v2_no_file", "0::/app\n", {}, 0},
    {"v2_garbage", "0::/app\n", {{"app/cpu.max", "lots 100000\n"}}, 0},
    {"v2_zero_period", "0::/app\n", {{"app/cpu.max", "100000 0\n"}}, 0},
    {"v1_no_quota",
     "4:memory:/x\n2:cpu,cpuacct:/svc\n0::/\n",
     {{"cpu,cpuacct/svc/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/svc/cpu.cfs_period_us", "100000\n"}},
     0},
    {"v1_quota",
     "4:memory:/x\n2:cpu,cpuacct:/svc\n0::/\n",
     {{"cpu,cpuacct/svc/cpu.cfs_quota_us", "250000\n"}, {"cpu,cpuacct/svc/cpu.cfs_period_us", "100000\n"}},
     3},
    // cpu and cpuacct as hierarchies of their own, and cpuacct not taken
    // for cpu.
    {"v1_cpu_alone",
     "3:cpuacct:/a\n1:cpu:/a\n",
     {{"cpu/a/cpu.cfs_quota_us", "50000\n"}, {"cpu/a/cpu.cfs_period_us", "100000\n"}},
     1},
    // The v1 cpu controller is where the quota is; cpu.max of the unified
    // hierarchy says nothing then.
    {"v1_wins_over_v2",
     "1:cpu:/a\n0::/a\n",
     {{"cpu/a/cpu.cfs_quota_us", "-1\n"},
      {"cpu/a/cpu.cfs_period_us", "100000\n"},
      {"a/cpu.max", "100000 100000\n"}},
     0},
    {"v1_through_the_cpu_link",
     "2:cpuacct,cpu:/svc\n",
     {{"cpu/svc/cpu.cfs_quota_us", "300000\n"}, {"cpu/svc/cpu.cfs_period_us", "200000\n"}},
     2},
    {"v1_line_past_the_first_reads",
     after_many_lines("1:cpu:/a\n"),
     {{"cpu/a/cpu.cfs_quota_us", "250000\n"}, {"cpu/a/cpu.cfs_period_us", "100000\n"}},
     3},
    {"v2_line_without_newline_past_the_first_reads",
     after_many_lines("0::/app"),
     {{"app/cpu.max", "150000 100000"}},
     2},
    {"no_cgroup_file", "", {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Trees, CpuQuota, testing::ValuesIn(kQuotaCases),
                         [](const testing::TestParamInfo<QuotaCase>& info) { return info.param.title; });

TEST(CpuQuotaTest, MissingTreeHasNoQuota) {
  TempDir dir;
  EXPECT_EQ(cpu_quota(dir.path() + "/nowhere"), 0u);
}

}  // namespace
