// The CPU time a process may use, as a number of CPUs: a container's or a
// service's CPU quota, set in its control group (cgroup v2 `cpu.max`, v1
// `cpu.cfs_quota_us` over `cpu.cfs_period_us`).  Part of the POSIX
// platform: platform_posix.cc caps usable_cpus() with it, so it reads its
// files with the system's own calls and stands on no other file of the
// library.
#ifndef MTALLY_TALLY_CPU_QUOTA_H_
#define MTALLY_TALLY_CPU_QUOTA_H_

#include <string>

// The quota of this process's control group and of the groups above it, the
// smallest of them, in CPUs rounded up (1.5 CPUs: 2), never below 1; 0 when
// none is set or none can be read.  ROOT is where the file system is
// rooted: "/" for this system; tests point it at a tree of their own, which
// holds proc/self/cgroup and sys/fs/cgroup/... below it.
unsigned cpu_quota(const std::string& root = "/");

#endif  // MTALLY_TALLY_CPU_QUOTA_H_
