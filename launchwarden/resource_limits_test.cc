#include "launchwarden/resource_limits.h"

#include <linux/capability.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "gtest/gtest.h"
#include "testing/subprocess.h"

namespace launchwarden {
namespace {

TEST(ResourceLimitsTest, PlatformResourcesMapByName) {
  const struct {
    int platform;
    int linux_resource;
  } cases[] = {
      {kResourceCpu, RLIMIT_CPU},
      {kResourceFileSize, RLIMIT_FSIZE},
      {kResourceData, RLIMIT_DATA},
      {kResourceStack, RLIMIT_STACK},
      {kResourceCore, RLIMIT_CORE},
      {kResourceAddressSpace, RLIMIT_AS},
      {kResourceLockedMemory, RLIMIT_MEMLOCK},
      {kResourceProcessCount, RLIMIT_NPROC},
      {kResourceOpenFiles, RLIMIT_NOFILE},
      {kResourceKinds, -1},
      {-1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinuxResource(c.platform), c.linux_resource) << c.platform;
  }
  // The numbers are the platform's: they appear in the failure lines.
  EXPECT_EQ(kResourceCore, 4);
  EXPECT_EQ(kResourceLockedMemory, 6);
  EXPECT_EQ(kResourceOpenFiles, 8);
  EXPECT_EQ(kResourceKinds, 9);
}

TEST(ResourceLimitsTest, TableRaisesTheLimitsInItsOrder) {
  const ResourceLimit expected[] = {
      {4, 0, RLIM_INFINITY},
      {0, RLIM_INFINITY, RLIM_INFINITY},
      {1, RLIM_INFINITY, RLIM_INFINITY},
      {2, RLIM_INFINITY, RLIM_INFINITY},
      {3, 8388608, 67092480},
      {5, RLIM_INFINITY, RLIM_INFINITY},
      {6, RLIM_INFINITY, RLIM_INFINITY},
      {8, 256, 10240},
      {9, 0, 0},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(resource_limit_table[i].resource, expected[i].resource);
    EXPECT_EQ(resource_limit_table[i].soft, expected[i].soft);
    EXPECT_EQ(resource_limit_table[i].hard, expected[i].hard);
  }
}

// Runs `body` in a child process without CAP_SYS_RESOURCE, so that raising a
// hard limit fails as it does for an unprivileged user; the child's exit code
// is the number of the first failed expectation (0 when none).
int InChildWithoutResourceCapability(const std::function<int()>& body) {
  const vt_testing::ChildResult child = vt_testing::RunInChild([&](int) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2];
    if (syscall(SYS_capget, &header, data) != 0) return 100;
    data[CAP_SYS_RESOURCE / 32].effective &= ~(1u << (CAP_SYS_RESOURCE % 32));
    data[CAP_SYS_RESOURCE / 32].permitted &= ~(1u << (CAP_SYS_RESOURCE % 32));
    if (syscall(SYS_capset, &header, data) != 0) return 101;
    return body();
  });
  return child.exit_code >= 0 ? child.exit_code : 200;
}

bool LimitsAre(int resource, rlim_t soft, rlim_t hard) {
  rlimit limit;
  getrlimit(resource, &limit);
  if (limit.rlim_cur == soft && limit.rlim_max == hard) return true;
  fprintf(stderr, "limits %llu %llu, expected %llu %llu\n",
          static_cast<unsigned long long>(limit.rlim_cur),
          static_cast<unsigned long long>(limit.rlim_max),
          static_cast<unsigned long long>(soft),
          static_cast<unsigned long long>(hard));
  return false;
}

TEST(ResourceLimitsTest, RaisesSoftLimitsAndNeverLowersThem) {
  EXPECT_EQ(
      InChildWithoutResourceCapability([] {
        // A soft limit above the table's stays, one below it rises;
        // hard limits above the table's (this machine's) stay too.
        rlimit stack, files;
        getrlimit(RLIMIT_STACK, &stack);
        getrlimit(RLIMIT_NOFILE, &files);
        const rlim_t stack_hard = stack.rlim_max;
        const rlim_t files_hard = files.rlim_max;
        stack.rlim_cur = 16 << 20;
        files.rlim_cur = 100;
        if (setrlimit(RLIMIT_STACK, &stack) != 0) return 1;
        if (setrlimit(RLIMIT_NOFILE, &files) != 0) return 2;
        if (raise_resource_limit({kResourceStack, 8388608, 67092480}, true) !=
            0) {
          return 3;
        }
        if (!LimitsAre(RLIMIT_STACK, 16 << 20, stack_hard)) return 4;
        if (raise_resource_limit({kResourceOpenFiles, 256, 10240}, true) != 0) {
          return 5;
        }
        if (!LimitsAre(RLIMIT_NOFILE, 256, files_hard)) return 6;
        return 0;
      }),
      0);
}

TEST(ResourceLimitsTest, AHardLimitThatCannotRiseFailsOrIsKept) {
  EXPECT_EQ(InChildWithoutResourceCapability([] {
              const rlimit low = {1 << 19, 1 << 20};
              if (setrlimit(RLIMIT_MEMLOCK, &low) != 0) return 1;
              const ResourceLimit unlimited = {kResourceLockedMemory,
                                               RLIM_INFINITY, RLIM_INFINITY};
              // As the platform does it: the call fails, nothing changes.
              if (raise_resource_limit(unlimited, false) == 0) return 2;
              if (errno != EPERM) return 3;
              if (!LimitsAre(RLIMIT_MEMLOCK, 1 << 19, 1 << 20)) return 4;
              // The test build's way: the soft limit rises to the hard one.
              if (raise_resource_limit(unlimited, true) != 0) return 5;
              if (!LimitsAre(RLIMIT_MEMLOCK, 1 << 20, 1 << 20)) return 6;
              return 0;
            }),
            0);
}

TEST(ResourceLimitsTest, ProcessLimitsComeFromTheKernel) {
  int32_t max_proc = 0, per_user = 0;
  ASSERT_EQ(ReadMaxProc(&max_proc), 0);
  ASSERT_EQ(ReadMaxProcPerUid(&per_user), 0);
  EXPECT_GT(per_user, 0);
  EXPECT_LE(per_user, max_proc);
  // The kernel's ceiling on process ids bounds the processes it can hold.
  FILE* pid_max = fopen("/proc/sys/kernel/pid_max", "r");
  ASSERT_NE(pid_max, nullptr);
  int32_t ids = 0;
  ASSERT_EQ(fscanf(pid_max, "%d", &ids), 1);
  fclose(pid_max);
  EXPECT_LE(max_proc, ids);
}

}  // namespace
}  // namespace launchwarden
