/*
 * Sets the launcher's resource limits before the daemon is spawned. Platform resource codes are
 * mapped to Linux ones. Each table row gives soft and hard floors, and a limit is changed only
 * when it is below its floor. The process-count limit is derived from kernel settings under /proc.
 * When keep_unraisable_hard is set, a hard limit that can't be raised is kept and the soft limit
 * is capped to it, instead of the process ending.
 */
#include "launchwarden/resource_limits.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "launchwarden/exit_forms.h"

namespace launchwarden {
namespace {

constexpr uint64_t kInfinity = RLIM_INFINITY;

// Reads a kernel setting that holds one decimal 32-bit number.
int ReadKernelNumber(const char* path, int32_t* value) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buffer[32];
  ssize_t n;
  do {
    n = read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  // errno is saved before close, which may overwrite it.
  const int error = errno;
  close(fd);
  if (n < 0) return error;
  // Files under /proc end with a newline, which is trimmed so from_chars has to consume every
  // remaining byte.
  const char* end = buffer + n;
  while (end > buffer && end[-1] == '\n') --end;
  int32_t parsed;
  const auto [stop, result] = std::from_chars(buffer, end, parsed);
  // Rejects an empty value, one that overflows int32 or has trailing text, and zero or negatives;
  // "4194304\n" parses to 4194304.
  if (result != std::errc() || stop != end || stop == buffer || parsed <= 0) {
    return EINVAL;
  }
  *value = parsed;
  return 0;
}

}  // namespace

// Returns -1 for a code with no Linux equivalent, which raise_resource_limit reports as EINVAL.
int LinuxResource(int platform_resource) {
  switch (platform_resource) {
    case kResourceCpu:
      return RLIMIT_CPU;
    case kResourceFileSize:
      return RLIMIT_FSIZE;
    case kResourceData:
      return RLIMIT_DATA;
    case kResourceStack:
      return RLIMIT_STACK;
    case kResourceCore:
      return RLIMIT_CORE;
    case kResourceAddressSpace:
      return RLIMIT_AS;
    case kResourceLockedMemory:
      return RLIMIT_MEMLOCK;
    case kResourceProcessCount:
      return RLIMIT_NPROC;
    case kResourceOpenFiles:
      return RLIMIT_NOFILE;
    default:
      return -1;
  }
}

// Rows of resource, soft floor and hard floor, ended by the kResourceKinds row that
// RaiseResourceLimits stops at; process count has no row because SetProcessCountLimit sets it.
const ResourceLimit resource_limit_table[] = {
    {kResourceCore, 0, kInfinity},
    {kResourceCpu, kInfinity, kInfinity},
    {kResourceFileSize, kInfinity, kInfinity},
    {kResourceData, kInfinity, kInfinity},
    {kResourceStack, 8388608, 67092480},
    {kResourceAddressSpace, kInfinity, kInfinity},
    {kResourceLockedMemory, kInfinity, kInfinity},
    {kResourceOpenFiles, 256, 10240},
    {kResourceKinds, 0, 0},
};

int raise_resource_limit(const ResourceLimit& entry,
                         bool keep_unraisable_hard) {
  const int resource = LinuxResource(entry.resource);
  if (resource < 0) {
    errno = EINVAL;
    return -1;
  }
  rlimit current;
  if (const int result = getrlimit(resource, &current); result != 0) {
    return result;
  }
  rlimit raised = current;
  // Limits are only raised: a soft stack limit of 16777216 stays above the 8388608 floor.
  if (raised.rlim_cur < entry.soft) raised.rlim_cur = entry.soft;
  if (raised.rlim_max < entry.hard) raised.rlim_max = entry.hard;
  int result = setrlimit(resource, &raised);
  // Only EPERM on a raised hard limit is retried; for open files with soft 64 and hard 128, the
  // request 256/10240 fails, and the retry sets soft min(256, 128) = 128 and hard 128.
  if (result != 0 && errno == EPERM && keep_unraisable_hard &&
      raised.rlim_max > current.rlim_max) {
    raised.rlim_max = current.rlim_max;
    raised.rlim_cur = std::min<uint64_t>(raised.rlim_cur, current.rlim_max);
    result = setrlimit(resource, &raised);
  }
  return result;
}

void RaiseResourceLimits(bool keep_unraisable_hard) {
  for (const ResourceLimit* entry = resource_limit_table;
       entry->resource != kResourceKinds; ++entry) {
    if (raise_resource_limit(*entry, keep_unraisable_hard) != 0) {
      // The message shows the platform resource code, not the Linux one.
      ExitSystemError(EX_OSERR, "can't set rlimit %d", entry->resource);
    }
  }
}

int ReadMaxProc(int32_t* limit) {
  int32_t pid_max, threads_max;
  if (int error = ReadKernelNumber("/proc/sys/kernel/pid_max", &pid_max)) {
    return error;
  }
  if (int error =
          ReadKernelNumber("/proc/sys/kernel/threads-max", &threads_max)) {
    return error;
  }
  *limit = std::min(pid_max, threads_max);
  return 0;
}

int ReadMaxProcPerUid(int32_t* limit) {
  int32_t max_proc, threads_max;
  if (int error = ReadMaxProc(&max_proc)) return error;
  if (int error =
          ReadKernelNumber("/proc/sys/kernel/threads-max", &threads_max)) {
    return error;
  }
  *limit = std::min(threads_max / 2, max_proc);
  return 0;
}

void SetProcessCountLimit(bool keep_unraisable_hard) {
  int32_t max_proc, max_proc_per_uid;
  if (const int error = ReadMaxProc(&max_proc); error != 0) {
    errno = error;
    ExitSystemError(EX_UNAVAILABLE, "can't get kern.maxproc");
  }
  if (const int error = ReadMaxProcPerUid(&max_proc_per_uid); error != 0) {
    errno = error;
    ExitSystemError(EX_UNAVAILABLE, "can't get kern.maxprocperuid");
  }
  // The soft limit is the per-user count and the hard limit is the system-wide one.
  rlimit limit = {static_cast<rlim_t>(max_proc_per_uid),
                  static_cast<rlim_t>(max_proc)};
  int result = setrlimit(RLIMIT_NPROC, &limit);
  rlimit current;
  // This retry keeps the current hard limit and clamps the soft limit to it, as
  // raise_resource_limit does.
  if (result != 0 && errno == EPERM && keep_unraisable_hard &&
      getrlimit(RLIMIT_NPROC, &current) == 0 &&
      limit.rlim_max > current.rlim_max) {
    limit.rlim_max = current.rlim_max;
    limit.rlim_cur = std::min(limit.rlim_cur, current.rlim_max);
    result = setrlimit(RLIMIT_NPROC, &limit);
  }
  if (result != 0) ExitSystemError(EX_OSERR, "can't set nproc limit");
}

}  // namespace launchwarden
