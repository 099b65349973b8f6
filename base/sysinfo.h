// System and process information: memory, times, CPU usage and count, process
// name and priority, the kernel version, the debugger test and the mappings of
// the program's images.
//
// Queries that this platform does not answer return a fixed value and log
// "...: OS not supported" at ERROR, each text at most three times in the
// life of the process.

#ifndef BASE_SYSINFO_H_
#define BASE_SYSINFO_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "absl/flags/declare.h"
#include "absl/time/time.h"

ABSL_DECLARE_FLAG(std::string, procfs_prefix);

namespace base {

struct MemoryStats {
  int64_t resident_bytes = 0;
  int64_t virtual_bytes = 0;
  int64_t shared_bytes = 0;
  int64_t text_bytes = 0;
  int64_t data_bytes = 0;
};

absl::Duration CPUUsage(pid_t pid);  // Zero: not supported.
// CPU time of this process, of the calling thread; zero when unreadable.
absl::Duration CPUUsage();
absl::Duration ThreadCPUUsage();
absl::Duration ReapedCPUUsage();  // Zero: not supported.
// The start of this process, or the infinite past when unreadable.
absl::Time ProcessStartTime();
// $NPROC when it is a number above 0, else the machine's CPU count. Read once.
int AvailableCPUs();

namespace internal {

// Records now as the process's start-up time and returns it.
absl::Time StartUpWallTimer();

}  // namespace internal
}  // namespace base

enum class SystemLoadAverageTimeRange {
  kOneMinute,
  kFiveMinutes,
  kFifteenMinutes
};

// The machine's physical memory in bytes; 0 when it cannot be read. Read once.
int64_t PhysicalMem();
// The largest read-only private mapping that can be made, to the page.
int64_t MaxVMArea();
int64_t NonKernelMem64();
int64_t VirtualProcessSize();
int64_t VirtualProcessSizeForExport();
bool GetMemoryStats(pid_t pid, base::MemoryStats* stats);
// Zero counters while now (seconds since the epoch) is below `time_bound`.
bool GetMemoryStatsForExport(base::MemoryStats* stats, int64_t time_bound);
int32_t GetProcessThreadCount(pid_t pid);
double SystemLoadAverageForTimeRange(SystemLoadAverageTimeRange range);
double SystemLoadAverage();
// Boot time in seconds since the epoch; 0 when unreadable.
int64_t BootTime();
int64_t FreeMem();
int64_t MemoryUsage(pid_t pid);
int64_t VirtualMemorySize(pid_t pid);
bool CommandLine(pid_t pid, char* buffer, int size);
int64_t MemoryUsageForExport();
int64_t UncachedMemoryUsageForExport();
bool ProcessList(std::vector<pid_t>* pids);
int ProcessGroup(pid_t pid);
int ProcessParent(pid_t pid);
std::string ProcessExePath(pid_t pid);
// The process's scheduling priority; -2147483647 when it cannot be read.
int32_t Nice();
int ThreadGroup(pid_t pid);
// The name of process `pid` (0: this one); empty when unknown.
std::string ProcessName(pid_t pid);
bool ProcessPageFaults(pid_t pid, int64_t* minor, int64_t* major,
                       int64_t* child_minor, int64_t* child_major);
absl::Time GetInitVantorTime();
absl::Duration GetUptime();
double GetIdleTime();
int NumOpenFDs();
// A tracer (debugger) is attached to this process ("TracerPid" of
// /proc/self/status is not 0). Async-signal-safe.
bool IsDebuggerAttached();
bool HasPosixThreads();
// strerror(error) + " [" + error + "]".
std::string DescribeErr(int error);

struct KernelVersion {
  int32_t major;
  int32_t minor;
  int32_t revision;
  int32_t patch;
  int32_t patch_minor;
};
inline constexpr KernelVersion kDefaultKernelVersion = {-1, -1, -1, -1, -1};
inline constexpr char kDefaultKernelVersionString[] =
    "<The kernel version is not available on this platform>";

// The text the kernel version was read from.
std::string GetKernelVersionString();
// False when the version could not be parsed.
bool GetKernelVersion(KernelVersion* version);

namespace base {
namespace internal {

struct KernelVersionInfo {
  std::string text = kDefaultKernelVersionString;
  KernelVersion version = kDefaultKernelVersion;
};

// Read once, from /proc/version.
const KernelVersionInfo& GetKernelVersionInfo();
// The first line of `path`, or uname's "<system> version <release> <version>"
// when the file cannot be opened; parsed.
KernelVersionInfo ReadAndParseKernelVersionString(const char* path);
bool ParseKernelVersionString(const std::string& text, KernelVersion* version);
bool GetKernelVersionIfValid(const KernelVersionInfo& info,
                             KernelVersion* version);

}  // namespace internal
}  // namespace base

// The mappings of the program's loaded images (their loadable segments), last
// image and last segment first. Every output pointer may be null.
class ProcMapsIterator {
 public:
  struct Buffer {
    static constexpr size_t kBufSize = 2048;
    char buf_[kBufSize];
  };

  explicit ProcMapsIterator(pid_t pid);
  ProcMapsIterator(pid_t pid, Buffer* buffer);
  ~ProcMapsIterator();
  ProcMapsIterator(const ProcMapsIterator&) = delete;
  ProcMapsIterator& operator=(const ProcMapsIterator&) = delete;

  void Init(pid_t pid, Buffer* buffer);
  bool Valid() const { return true; }
  bool Next(uint64_t* start, uint64_t* end, char** flags, uint64_t* offset,
            int64_t* inode, char** filename);
  bool NextExt(uint64_t* start, uint64_t* end, char** flags, uint64_t* offset,
               int64_t* inode, char** filename, dev_t* dev);

  // One line in the manner of /proc/<pid>/maps; the number of characters
  // written, or 0 when it does not fit in `size`.
  static int FormatLine(char* buffer, int size, uint64_t start, uint64_t end,
                        const char* flags, uint64_t offset, int64_t inode,
                        const char* filename, dev_t dev);

 private:
  struct Segment {
    uint64_t start;
    uint64_t end;
    uint64_t offset;
    std::string file;
  };

  pid_t pid_ = 0;
  Buffer* buffer_ = nullptr;
  bool own_buffer_ = false;
  // Taken when the iterator is made: images, each with its loadable segments.
  std::vector<std::vector<Segment>> images_;
  int image_index_ = 0;
  int command_index_ = -1;
  char flags_[5] = "r-xp";
};

#endif  // BASE_SYSINFO_H_
