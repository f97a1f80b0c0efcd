#include "tally/cpu_quota.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// The text of the file PATH, up to 64 KiB (these files hold a few lines);
// empty when it cannot be read.  The kernel makes their text up at each
// read and gives most of them a size of 0 or 4096, so they are read in
// order until a read returns nothing.
std::string text_of(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  ssize_t got;
  do {
    got = ::read(fd, buf, sizeof buf);
    if (got > 0) text.append(buf, static_cast<std::size_t>(got));
  } while ((got > 0 || (got < 0 && errno == EINTR)) && text.size() < (64 << 10));
  ::close(fd);
  return got < 0 ? std::string() : text;
}

// The first line of the file PATH, without its newline; empty when it
// cannot be read.
std::string first_line(const std::string& path) {
  std::string line = text_of(path);
  line.erase(std::min(line.find('\n'), line.size()));
  return line;
}

// A whole decimal number, or -1.
long long number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(text, &end, 10);
  return end != text && (*end == '\0' || *end == ' ' || *end == '\n') && errno == 0 ? n : -1;
}

// CPUs from a quota of QUOTA per PERIOD (both in microseconds): rounded up,
// at least 1; 0 when either is no positive number (no quota).
unsigned cpus_of(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  const long long cpus = quota / period + (quota % period != 0);
  return cpus > UINT_MAX ? UINT_MAX : static_cast<unsigned>(cpus);
}

// cgroup v2: "max 100000" (none) or "150000 100000".
unsigned quota_v2(const std::string& dir) {
  const std::string line = first_line(dir + "/cpu.max");
  const std::size_t blank = line.find(' ');
  if (blank == std::string::npos) return 0;
  return cpus_of(number(line.c_str()), number(line.c_str() + blank + 1));
}

// cgroup v1: cpu.cfs_quota_us is -1 where none is set.
unsigned quota_v1(const std::string& dir) {
  const std::string quota = first_line(dir + "/cpu.cfs_quota_us");
  const std::string period = first_line(dir + "/cpu.cfs_period_us");
  if (quota.empty() || period.empty()) return 0;
  return cpus_of(number(quota.c_str()), number(period.c_str()));
}

// The smallest quota of the group PATH (as /proc/self/cgroup names it) and
// the groups above it, below the mount MOUNT; a group that is not there is
// left out: inside a container the mount is the container's own group,
// which /proc/self/cgroup may name by its whole path on the host.
unsigned smallest_quota(const std::string& mount, std::string path,
                        unsigned (*quota_of)(const std::string&)) {
  unsigned smallest = 0;
  for (;;) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    const unsigned q = quota_of(mount + path);
    if (q && (!smallest || q < smallest)) smallest = q;
    if (path.empty()) return smallest;
    path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  }
}

// Whether the comma-separated CONTROLLERS name the cpu controller.
bool names_cpu(const std::string& controllers) {
  for (std::size_t at = 0; at <= controllers.size();) {
    const std::size_t comma = std::min(controllers.find(',', at), controllers.size());
    if (controllers.compare(at, comma - at, "cpu") == 0) return true;
    at = comma + 1;
  }
  return false;
}

// Where /proc/self/cgroup puts this process: the group of the cpu
// controller in a v1 hierarchy (the last line that has it), and its group
// in the v2 one.
struct Groups {
  bool v1 = false, v2 = false;
  std::string v1_controllers, v1_path, v2_path;
};

Groups groups_of(const std::string& cgroup) {
  Groups groups;
  // Lines "ID:CONTROLLERS:PATH"; cgroup v2 has ID 0 and no controllers.
  for (std::size_t from = 0, to; from < cgroup.size(); from = to + 1) {
    to = std::min(cgroup.find('\n', from), cgroup.size());
    const std::string line = cgroup.substr(from, to - from);
    const std::size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
    if (controllers.empty() && line.compare(0, a, "0") == 0) {
      groups.v2 = true;
      groups.v2_path = path;
    }
    if (names_cpu(controllers)) {
      groups.v1 = true;
      groups.v1_controllers = controllers;
      groups.v1_path = path;
    }
  }
  return groups;
}

}  // namespace

unsigned cpu_quota(const std::string& root) {
  std::string base = root;
  if (base.empty() || base.back() != '/') base += '/';
  const Groups groups = groups_of(text_of(base + "proc/self/cgroup"));
  // Where the cpu controller is in a v1 hierarchy, the v2 one has none.
  if (groups.v1) {
    const unsigned q =
        smallest_quota(base + "sys/fs/cgroup/" + groups.v1_controllers, groups.v1_path, quota_v1);
    if (q || groups.v1_controllers == "cpu") return q;
    return smallest_quota(base + "sys/fs/cgroup/cpu", groups.v1_path, quota_v1);
  }
  return groups.v2 ? smallest_quota(base + "sys/fs/cgroup", groups.v2_path, quota_v2) : 0;
}
