#ifndef LAUNCHWARDEN_RESOURCE_LIMITS_H_
#define LAUNCHWARDEN_RESOURCE_LIMITS_H_

#include <cstdint>

// The resource limits the daemon starts with, whatever limits the caller set.

namespace launchwarden {

// Resources are numbered as the platform numbers them (the table and the
// failure lines use those numbers); LinuxResource maps them by name.
enum PlatformResource : int {
  kResourceCpu = 0,
  kResourceFileSize = 1,
  kResourceData = 2,
  kResourceStack = 3,
  kResourceCore = 4,
  kResourceAddressSpace = 5,
  kResourceLockedMemory = 6,
  kResourceProcessCount = 7,
  kResourceOpenFiles = 8,
  kResourceKinds = 9,  // ends resource_limit_table
};

// The system's resource for a platform resource number; -1 for none.
int LinuxResource(int platform_resource);

struct ResourceLimit {
  int resource;
  uint64_t soft;
  uint64_t hard;
};

// The limits raised before the daemon starts, in this order, ended by an
// entry for kResourceKinds.
extern const ResourceLimit resource_limit_table[];

// Raises the soft and hard limits of the entry's resource to the entry's
// values where they are lower; never lowers a limit. With
// `keep_unraisable_hard`, a hard limit the process may not raise is kept and
// the soft limit raised up to it instead. Returns 0, or the failing call's
// result with errno set.
int raise_resource_limit(const ResourceLimit& entry, bool keep_unraisable_hard);

// Ends the process (71, "can't set rlimit N") at the first entry that cannot
// be raised.
void RaiseResourceLimits(bool keep_unraisable_hard);

// The system-wide and per-user process limits, the counterparts here of the
// platform's "kern.maxproc" and "kern.maxprocperuid": the most processes the
// kernel can hold (the smaller of kernel.pid_max and kernel.threads-max) and
// the per-user limit the kernel gives the first process (half of
// kernel.threads-max), which never exceeds the former. Return 0 or an error
// number.
int ReadMaxProc(int32_t* limit);
int ReadMaxProcPerUid(int32_t* limit);

// Sets the process-count limit to exactly the per-user (soft) and
// system-wide (hard) limits, lowering or raising; ends the process when they
// cannot be read (69) or set (71). With `keep_unraisable_hard`, a hard limit
// below the system-wide one that the process may not raise is kept, and the
// soft limit set to the per-user one within it.
void SetProcessCountLimit(bool keep_unraisable_hard);

}  // namespace launchwarden

#endif  // LAUNCHWARDEN_RESOURCE_LIMITS_H_
