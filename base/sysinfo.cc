/*
 * Answers system and process queries on Linux: physical memory, boot and process start times, CPU
 * time of the process and thread, priority, process name, debugger presence, CPU count and the
 * kernel version, mostly from sysconf, clock_gettime and files under /proc. Queries this code does
 * not answer return a fixed value and report through LogNotSupported, whose per-message counters
 * cap each text at three log lines. Physical memory, CPU count and kernel version are computed on
 * first use and kept, under a mutex or in a function-local static, and the ForExport variants redo
 * their work at most once per kExportInterval. GetInitVantorTime and GetUptime need
 * base::internal::StartUpWallTimer to have run first. ProcMapsIterator snapshots the loadable
 * segments of the images in the calling process when Init runs and hands them out one per NextExt
 * call, last image first.
 */
#include "base/sysinfo.h"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/call_once.h"
#include "absl/base/const_init.h"
#include "absl/flags/flag.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "base/synchronization/mutex.h"
#include "compat/absl_adapters/raw_logging.h"
#include "compat/absl_adapters/sysinfo.h"

namespace {

// Defined before the flag, whose listener takes it while the flag is made.
base::Mutex prefix_lock;
// Heap copy of a non-empty --procfs_prefix, null while the flag is empty; written only by
// UpdateProcfsPrefix.
std::string* procfs_prefix_copy ABSL_GUARDED_BY(prefix_lock) = nullptr;

// Declared ahead of ABSL_FLAG so that OnUpdate can name it; the definition comes after the flag
// because it reads FLAGS_procfs_prefix.
void UpdateProcfsPrefix();

}  // namespace

ABSL_FLAG(std::string, procfs_prefix, "",
          "string to prepend to /proc filenames opened via OpenProcFile")
    .OnUpdate(UpdateProcfsPrefix);

namespace {

// Mirrors the flag into procfs_prefix_copy: an empty value frees the copy and leaves null, a first
// non-empty value allocates it, later ones overwrite it in place. The flag is read before
// prefix_lock is taken, so the lock covers only the copy.
void UpdateProcfsPrefix() {
  const std::string value = absl::GetFlag(FLAGS_procfs_prefix);
  base::MutexLock hold(prefix_lock);
  if (value.empty()) {
    delete procfs_prefix_copy;
    procfs_prefix_copy = nullptr;
  } else if (procfs_prefix_copy == nullptr) {
    procfs_prefix_copy = new std::string(value);
  } else {
    *procfs_prefix_copy = value;
  }
}

// One counter per message; each message is logged on its first three calls.
struct LimitedMessage {
  const char* text;
  // Calls so far; it keeps rising after the third, so the message stays silent for the rest of the
  // process.
  std::atomic<int> count{0};
};

void LogNotSupported(LimitedMessage& message) {
  // fetch_add returns the count before this call, so the calls that see 0, 1 and 2 log and every
  // later one is quiet; relaxed order is used since no other data is published through the
  // counter.
  if (message.count.fetch_add(1, std::memory_order_relaxed) < 3) {
    ABSL_RAW_LOG(ERROR, "%s", message.text);
  }
}

#define NOT_SUPPORTED(name, text) \
  LimitedMessage name { text }
// Each message is shared by every function that passes it, so the three lines of
// virtual_process_size are spread over VirtualProcessSize and VirtualProcessSizeForExport, and
// those of get_memory_stats over both GetMemoryStats functions.
NOT_SUPPORTED(virtual_process_size, "VirtualProcessSize(): OS not supported");
NOT_SUPPORTED(get_memory_stats, "GetMemoryStats(): OS not supported");
NOT_SUPPORTED(thread_count, "GetProcessThreadCount(): OS not supported");
NOT_SUPPORTED(load_average,
              "SystemLoadAverageForTimeRange(): OS not supported");
NOT_SUPPORTED(free_mem, "FreeMem(): OS not supported");
NOT_SUPPORTED(memory_usage, "MemoryUsage(): OS not supported");
NOT_SUPPORTED(virtual_memory_size, "VirtualMemorySize(): OS not supported");
NOT_SUPPORTED(command_line, "CommandLine(): OS not supported");
NOT_SUPPORTED(process_list, "ProcessList: OS not supported");
NOT_SUPPORTED(process_group, "ProcessGroup(): OS not supported");
NOT_SUPPORTED(process_parent, "ProcessParent(): OS not supported");
NOT_SUPPORTED(process_exe_path, "ProcessExePath(): OS not supported");
NOT_SUPPORTED(thread_group, "ThreadGroup(): OS not supported");
NOT_SUPPORTED(page_faults, "ProcessPageFaults(): OS not supported");
NOT_SUPPORTED(num_open_fds, "NumOpenFDs: OS not supported");
NOT_SUPPORTED(cpu_usage_of_pid, "OS not supported");
NOT_SUPPORTED(reaped_cpu_usage, "OS not supported");
#undef NOT_SUPPORTED

// The ForExport functions below refresh their logged or cached result at most once per this
// interval.
constexpr absl::Duration kExportInterval = absl::Seconds(300);

ABSL_CONST_INIT absl::Mutex physical_mem_lock(absl::kConstInit);
// Set by the first PhysicalMem call, after which physical_mem is never recomputed.
bool physical_mem_initialized ABSL_GUARDED_BY(physical_mem_lock) = false;
int64_t physical_mem ABSL_GUARDED_BY(physical_mem_lock) = 0;

ABSL_CONST_INIT absl::Mutex virtual_size_lock(absl::kConstInit);
// Starts in the infinite past so the first VirtualProcessSizeForExport call always passes the
// interval test: now minus the infinite past is an infinite duration.
absl::Time when_measured ABSL_GUARDED_BY(virtual_size_lock) =
    absl::InfinitePast();

ABSL_CONST_INIT absl::Mutex memory_usage_lock(absl::kConstInit);
absl::Time memory_usage_measured ABSL_GUARDED_BY(memory_usage_lock) =
    absl::InfinitePast();
// -1 until the first MemoryUsageForExport refresh, which stores whatever MemoryUsage(0) returns.
int64_t memory_usage_result ABSL_GUARDED_BY(memory_usage_lock) = -1;

// Heap record set by StartUpWallTimer and read by GetInitVantorTime; null until the timer has run.
std::atomic<absl::Time*> start_up_time{nullptr};

// CPU time consumed by `clock`, or zero when clock_gettime fails; EINVAL, the error for a clock
// the system does not provide, is not logged, while every other errno is.
absl::Duration ClockUsage(clockid_t clock) {
  timespec now;
  if (clock_gettime(clock, &now) != 0) {
    if (errno != EINVAL) {
      ABSL_RAW_LOG(ERROR, "Got bad error code from clock_gettime: %d", errno);
    }
    return absl::ZeroDuration();
  }
  return absl::DurationFromTimespec(now);
}

// "btime" of /proc/stat: the boot time in seconds since the epoch.
bool ReadBootTime(int64_t* seconds) {
  // The 'e' in the mode is the glibc extension that opens the file close-on-exec.
  FILE* stat = std::fopen("/proc/stat", "re");
  if (stat == nullptr) return false;
  char line[256];
  bool found = false;
  while (std::fgets(line, sizeof(line), stat) != nullptr) {
    long long value;
    // Matches only a line that begins with "btime"; the first match ends the scan.
    if (std::sscanf(line, "btime %lld", &value) == 1) {
      *seconds = value;
      found = true;
      break;
    }
  }
  std::fclose(stat);
  return found;
}

}  // namespace

int64_t PhysicalMem() {
  absl::MutexLock lock(&physical_mem_lock);
  // A failed read is kept too: the answer never changes while the process
  // runs.
  if (!physical_mem_initialized) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // Either sysconf value is -1 on failure, which gives 0; the product is formed in 64 bits, so
    // 4194304 pages of 4096 bytes give 17179869184 bytes.
    physical_mem = pages > 0 && page_size > 0 ? int64_t{pages} * page_size : 0;
    physical_mem_initialized = true;
  }
  return physical_mem;
}

// Builds the largest mappable size one bit at a time, from 2^62 down to the page size: a step is
// kept when a mapping of found + step succeeds, and each trial mapping is released at once. With
// 4096-byte pages and room for 10240 bytes, 8192 is kept, 12288 fails and the result is 8192.
int64_t MaxVMArea() {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  uint64_t found = 0;
  for (uint64_t step = uint64_t{1} << 62; step >= page; step /= 2) {
    void* mapping = mmap(nullptr, found + step, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping != MAP_FAILED) {
      munmap(mapping, found + step);
      found += step;
    }
  }
  LOG(INFO) << "Max VM Area = " << found;
  return static_cast<int64_t>(found);
}

int64_t NonKernelMem64() { return 0; }

int64_t VirtualProcessSize() {
  LogNotSupported(virtual_process_size);
  return 0;
}

int64_t VirtualProcessSizeForExport() {
  absl::MutexLock lock(&virtual_size_lock);
  const absl::Time now = absl::Now();
  // Logs at most once per kExportInterval; the return value is 0 in every case.
  if (now - when_measured >= kExportInterval) {
    LogNotSupported(virtual_process_size);
    when_measured = now;
  }
  return 0;
}

bool GetMemoryStats(pid_t, base::MemoryStats*) {
  LogNotSupported(get_memory_stats);
  return false;
}

bool GetMemoryStatsForExport(base::MemoryStats* stats, int64_t time_bound) {
  // All counters zero, from the member initializers of MemoryStats.
  static constexpr base::MemoryStats saved_stats;
  // While the current Unix second is below time_bound the zero stats are copied out and true
  // returned; from then on stats is left as it was and false returned.
  if (absl::ToUnixSeconds(absl::Now()) < time_bound) {
    *stats = saved_stats;
    return true;
  }
  LogNotSupported(get_memory_stats);
  return false;
}

int32_t GetProcessThreadCount(pid_t) {
  LogNotSupported(thread_count);
  return -1;
}

double SystemLoadAverageForTimeRange(SystemLoadAverageTimeRange) {
  LogNotSupported(load_average);
  return 0.0;
}

double SystemLoadAverage() {
  return SystemLoadAverageForTimeRange(SystemLoadAverageTimeRange::kOneMinute);
}

int64_t BootTime() {
  int64_t seconds = 0;
  if (!ReadBootTime(&seconds)) {
    LOG(ERROR) << "BootTime(): /proc/stat btime failed: " << DescribeErr(errno);
    return 0;
  }
  return seconds;
}

int64_t FreeMem() {
  LogNotSupported(free_mem);
  return -1;
}

int64_t MemoryUsage(pid_t) {
  LogNotSupported(memory_usage);
  return -1;
}

int64_t VirtualMemorySize(pid_t) {
  LogNotSupported(virtual_memory_size);
  return -1;
}

bool CommandLine(pid_t, char*, int) {
  LogNotSupported(command_line);
  return false;
}

int64_t MemoryUsageForExport() {
  absl::MutexLock lock(&memory_usage_lock);
  const absl::Time now = absl::Now();
  // The first call always refreshes; later calls within 300 seconds return the stored value
  // without calling MemoryUsage, and so without logging.
  if (now - memory_usage_measured >= kExportInterval) {
    memory_usage_result = MemoryUsage(0);
    memory_usage_measured = now;
  }
  return memory_usage_result;
}

int64_t UncachedMemoryUsageForExport() { return MemoryUsage(0); }

bool ProcessList(std::vector<pid_t>*) {
  LogNotSupported(process_list);
  return false;
}

int ProcessGroup(pid_t) {
  LogNotSupported(process_group);
  return 0;
}

int ProcessParent(pid_t) {
  LogNotSupported(process_parent);
  return 0;
}

std::string ProcessExePath(pid_t) {
  LogNotSupported(process_exe_path);
  return "";
}

int32_t Nice() {
  // getpriority may return -1 as a real priority, so errno is cleared first and only -1 with errno
  // set counts as failure.
  errno = 0;
  const int priority = getpriority(PRIO_PROCESS, 0);
  if (priority == -1 && errno != 0) {
    LOG(ERROR) << "Nice(): getpriority(): " << DescribeErr(errno);
    return INT32_MIN + 1;
  }
  return priority;
}

int ThreadGroup(pid_t) {
  LogNotSupported(thread_group);
  return 0;
}

std::string ProcessName(pid_t pid) {
  // pid 0 means the calling process.
  const std::string path =
      pid == 0 ? "/proc/self/comm" : absl::StrCat("/proc/", pid, "/comm");
  FILE* comm = std::fopen(path.c_str(), "re");
  if (comm == nullptr) return "";
  // fgets reads at most 32 characters here, keeping the last byte for the terminator.
  char name[33] = {};
  const bool read = std::fgets(name, sizeof(name), comm) != nullptr;
  std::fclose(comm);
  if (!read) return "";
  std::string result = name;
  // The trailing newline is dropped.
  if (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

bool ProcessPageFaults(pid_t, int64_t*, int64_t*, int64_t*, int64_t*) {
  LogNotSupported(page_faults);
  return false;
}

absl::Time GetInitVantorTime() {
  const absl::Time* time = start_up_time.load(std::memory_order_acquire);
  // Aborts through CHECK when StartUpWallTimer has not run; the acquire load pairs with the
  // exchange there so the pointed-to time is seen fully written.
  CHECK(time != nullptr) << "StartUpWallTimer() has not run";
  return *time;
}

// Wall time since the latest StartUpWallTimer call, with the same precondition as
// GetInitVantorTime.
absl::Duration GetUptime() { return absl::Now() - GetInitVantorTime(); }

double GetIdleTime() { return -1.0; }

int NumOpenFDs() {
  LogNotSupported(num_open_fds);
  return -1;
}

bool IsDebuggerAttached() {
  // Plain system calls: the failure handler's debugger hook asks from inside a
  // signal handler. The whole head of the file is read, since a long program
  // name can push "TracerPid" past the first 150 bytes.
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  size_t used = 0;
  ssize_t got;
  // Reads until end of file, an error, or 1023 bytes held, keeping one byte for the terminator.
  while (used + 1 < sizeof(buffer) &&
         (got = read(fd, buffer + used, sizeof(buffer) - 1 - used)) > 0) {
    used += static_cast<size_t>(got);
  }
  close(fd);
  buffer[used] = '\0';
  const char* field = std::strstr(buffer, "TracerPid:\t");
  if (field == nullptr) return false;
  field += std::strlen("TracerPid:\t");
  // "0" followed by the line end means no tracer; any other pid means one is attached.
  return std::strncmp(field, "0\n", 2) != 0;
}

bool HasPosixThreads() { return true; }

std::string DescribeErr(int error) {
  return absl::StrCat(std::strerror(error), " [", error, "]");
}

namespace base {

absl::Duration CPUUsage(pid_t) {
  LogNotSupported(cpu_usage_of_pid);
  return absl::ZeroDuration();
}

absl::Duration CPUUsage() { return ClockUsage(CLOCK_PROCESS_CPUTIME_ID); }

absl::Duration ThreadCPUUsage() { return ClockUsage(CLOCK_THREAD_CPUTIME_ID); }

absl::Duration ReapedCPUUsage() {
  LogNotSupported(reaped_cpu_usage);
  return absl::ZeroDuration();
}

absl::Time ProcessStartTime() {
  // Field 22 of /proc/self/stat: the start in clock ticks after boot.
  FILE* stat = std::fopen("/proc/self/stat", "re");
  char line[1024] = {};
  const bool read = stat != nullptr && std::fgets(line, sizeof(line), stat);
  if (stat != nullptr) std::fclose(stat);
  // The last ')' ends the command name, which may itself hold spaces or ')'; two characters
  // further is the state, field 3.
  const char* after_name = read ? std::strrchr(line, ')') : nullptr;
  unsigned long long ticks = 0;
  int64_t boot = 0;
  // The format skips fields 3 through 21 and reads field 22 into ticks; a failure here or in
  // ReadBootTime yields the infinite past.
  if (after_name == nullptr ||
      std::sscanf(after_name + 2,
                  "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d "
                  "%*d %*d %*d %*d %*d %llu",
                  &ticks) != 1 ||
      !ReadBootTime(&boot)) {
    ABSL_RAW_LOG(ERROR,
                 "Unexpected return value from /proc/self/stat, errno: %d",
                 errno);
    return absl::InfinitePast();
  }
  const long hertz = sysconf(_SC_CLK_TCK);
  // Ticks become microseconds through _SC_CLK_TCK: 12345 ticks at 100 per second give 123450000
  // microseconds, so the start is boot plus 123.45 seconds.
  return absl::FromUnixSeconds(boot) +
         absl::Microseconds(static_cast<int64_t>(ticks) * 1000000 / hertz);
}

int AvailableCPUs() {
  // The lambda runs once, under the thread-safe initialization of function-local statics, so a
  // later change of NPROC has no effect. NPROC "3" gives 3, while "0", "-2" or "abc" fall through
  // to absl_adapters::NumCPUs().
  static const int count = [] {
    const char* nproc = std::getenv("NPROC");
    int value = 0;
    if (nproc != nullptr && absl::SimpleAtoi(nproc, &value) && value > 0) {
      return value;
    }
    return absl_adapters::NumCPUs();
  }();
  return count;
}

namespace internal {

absl::Time StartUpWallTimer() {
  const absl::Time now = absl::Now();
  // The new record replaces the old one, which exchange hands back for deletion; a second call
  // thus moves the start-up time forward.
  absl::Time* const record = new absl::Time(now);
  delete start_up_time.exchange(record, std::memory_order_acq_rel);
  return now;
}

// Finds the first '.', backs up to the blank before it and reads two or three dot-separated
// numbers from there; a '#' after that blank introduces the patch. Works on a copy of *version, so
// fields the text does not set keep the caller's values and a failed parse leaves *version
// untouched. For "Linux version 5.10 (x) #1 SMP" the numbers give 5 and 10 with revision 0, then
// "1 SMP" matches %d.%d only once, so patch is 1 and patch_minor 0.
bool ParseKernelVersionString(const std::string& text, KernelVersion* version) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return false;
  const size_t blank = text.rfind(' ', dot);
  if (blank == std::string::npos) return false;
  const char* numbers = text.c_str() + blank + 1;
  KernelVersion parsed = *version;
  // A revision like "0-18-amd64" stops at the '-' and still counts, so "6.1.0-18-amd64" gives 6,
  // 1, 0.
  const int count = std::sscanf(numbers, "%d.%d.%d", &parsed.major,
                                &parsed.minor, &parsed.revision);
  if (count < 2) return false;
  if (count == 3 &&
      (parsed.major < 0 || parsed.minor < 0 || parsed.revision < 0)) {
    return false;
  }
  if (count == 2) {
    if (parsed.major < 0 || parsed.minor < 0) return false;
    parsed.revision = 0;
  }
  const size_t hash = text.find('#', blank);
  if (hash != std::string::npos) {
    const char* patch = text.c_str() + hash + 1;
    // A "DEV" or "gg" patch sets patch to 0 and leaves patch_minor as it was.
    if (std::strncmp(patch, "DEV", 3) == 0 ||
        std::strncmp(patch, "gg", 2) == 0) {
      parsed.patch = 0;
    } else if (std::sscanf(patch, "%d.%d", &parsed.patch,
                           &parsed.patch_minor) == 2) {
    } else {
      // Reached when fewer than two numbers follow '#'; text such as "abc" fails the whole parse.
      parsed.patch_minor = 0;
      if (std::sscanf(patch, "%d", &parsed.patch) != 1) {
        LOG(ERROR) << "Unknown kernel patch version " << patch;
        return false;
      }
    }
  }
  *version = parsed;
  return true;
}

KernelVersionInfo ReadAndParseKernelVersionString(const char* path) {
  KernelVersionInfo info;
  // Names the source in the parse-failure log; switched to "uname()" on the fallback.
  std::string source = path;
  if (FILE* file = std::fopen(path, "re")) {
    constexpr int kBufferSize = 1024;
    char buffer[kBufferSize];
    // An empty file ends the process through LOG(FATAL). Only the first line is read, and its
    // newline stays in text.
    if (std::fgets(buffer, kBufferSize, file) == nullptr) {
      LOG(FATAL) << "Failed to read kernel version string from " << path << ": "
                 << DescribeErr(errno)
                 << ": Check failed: fgets(buffer, kBufferSize, fp) != nullptr";
    }
    std::fclose(file);
    info.text = buffer;
  } else {
    utsname u;
    if (uname(&u) == -1) {
      LOG(FATAL) << "Failed to read kernel version from uname: "
                 << DescribeErr(errno) << ": Check failed: uname(&u) != -1";
    }
    // Built in the same "<system> version <release> ..." shape as /proc/version so the same parser
    // applies.
    info.text = absl::StrCat(u.sysname, " version ", u.release, " ", u.version);
    source = "uname()";
  }
  if (!ParseKernelVersionString(info.text, &info.version)) {
    // On failure the numbers are reset to all -1, which GetKernelVersionIfValid reports as
    // invalid, while the text read is kept.
    info.version = kDefaultKernelVersion;
    LOG(ERROR) << "Failed to parse version string read from " << source << ": "
               << info.text;
  }
  return info;
}

const KernelVersionInfo& GetKernelVersionInfo() {
  // Built on the first call and never freed, so the returned reference stays valid for the life of
  // the process.
  static const KernelVersionInfo* const info =
      new KernelVersionInfo(ReadAndParseKernelVersionString("/proc/version"));
  return *info;
}

bool GetKernelVersionIfValid(const KernelVersionInfo& info,
                             KernelVersion* version) {
  // A negative major marks the default; *version is then left unchanged.
  if (info.version.major < 0) return false;
  *version = info.version;
  return true;
}

}  // namespace internal
}  // namespace base

std::string GetKernelVersionString() {
  return base::internal::GetKernelVersionInfo().text;
}

bool GetKernelVersion(KernelVersion* version) {
  return base::internal::GetKernelVersionIfValid(
      base::internal::GetKernelVersionInfo(), version);
}

ProcMapsIterator::ProcMapsIterator(pid_t pid) { Init(pid, nullptr); }

ProcMapsIterator::ProcMapsIterator(pid_t pid, Buffer* buffer) {
  Init(pid, buffer);
}

ProcMapsIterator::~ProcMapsIterator() {
  // A buffer passed in by the caller is not deleted.
  if (own_buffer_) delete buffer_;
}

void ProcMapsIterator::Init(pid_t pid, Buffer* buffer) {
  // Init may run again on a live iterator, so a buffer it allocated earlier is released first; on
  // the first call own_buffer_ is still false from its initializer.
  if (own_buffer_) delete buffer_;
  pid_ = pid;
  own_buffer_ = buffer == nullptr;
  buffer_ = own_buffer_ ? new Buffer : buffer;
  images_.clear();
  // The images come from dl_iterate_phdr, that is from the calling process, whatever pid is
  // stored.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* images = static_cast<std::vector<std::vector<Segment>>*>(data);
        std::string file = info->dlpi_name == nullptr ? "" : info->dlpi_name;
        // Only the first image, when reported with an empty name, is taken as the main program and
        // named from /proc/self/exe; readlink does not terminate the string, hence the explicit
        // length.
        if (file.empty() && images->empty()) {
          // The main program has no name of its own here.
          char exe[PATH_MAX];
          const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe));
          if (length > 0) file.assign(exe, static_cast<size_t>(length));
        }
        std::vector<Segment> segments;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type != PT_LOAD) continue;
          // Each PT_LOAD header becomes one segment at load base plus p_vaddr: base
          // 0x7f0000000000, p_vaddr 0x1000 and p_memsz 0x2000 give 0x7f0000001000 to
          // 0x7f0000003000.
          const uint64_t start = info->dlpi_addr + header.p_vaddr;
          segments.push_back(
              {start, start + header.p_memsz, header.p_offset, file});
        }
        // An image with no loadable segments still adds an empty entry, which NextExt passes over.
        images->push_back(std::move(segments));
        // Returning 0 lets dl_iterate_phdr go on to the next image.
        return 0;
      },
      &images_);
  // Starting at the image count with no segment chosen, the first NextExt call steps into the last
  // image and its last segment.
  image_index_ = static_cast<int>(images_.size());
  command_index_ = -1;
}

bool ProcMapsIterator::Next(uint64_t* start, uint64_t* end, char** flags,
                            uint64_t* offset, int64_t* inode, char** filename) {
  return NextExt(start, end, flags, offset, inode, filename, nullptr);
}

bool ProcMapsIterator::NextExt(uint64_t* start, uint64_t* end, char** flags,
                               uint64_t* offset, int64_t* inode,
                               char** filename, dev_t* dev) {
  // Walks images from last to first and, within each, segments from last to first; command_index_
  // -1 means the current image has not been entered yet. Once image_index_ reaches -1 every call
  // returns false.
  while (image_index_ >= 0) {
    if (image_index_ >= static_cast<int>(images_.size())) {
      --image_index_;
      continue;
    }
    const std::vector<Segment>& segments = images_[image_index_];
    if (command_index_ == -1) {
      command_index_ = static_cast<int>(segments.size());
    }
    if (command_index_ > 0) {
      --command_index_;
      const Segment& segment = segments[command_index_];
      if (start != nullptr) *start = segment.start;
      if (end != nullptr) *end = segment.end;
      // Every segment reports the same flags_ text, "r-xp".
      if (flags != nullptr) *flags = flags_;
      if (offset != nullptr) *offset = segment.offset;
      if (inode != nullptr) *inode = 0;
      if (dev != nullptr) *dev = 0;
      if (filename != nullptr) {
        // The name is copied into the buffer, cut to kBufSize - 1 characters; the pointer handed
        // out is overwritten by the next call.
        std::snprintf(buffer_->buf_, Buffer::kBufSize, "%s",
                      segment.file.c_str());
        *filename = buffer_->buf_;
      }
      return true;
    }
    --image_index_;
    command_index_ = -1;
  }
  return false;
}

int ProcMapsIterator::FormatLine(char* buffer, int size, uint64_t start,
                                 uint64_t end, const char* flags,
                                 uint64_t offset, int64_t inode,
                                 const char* filename, dev_t dev) {
  // Each of the four positions keeps its letter from "rwxp" only when flags holds that same letter
  // there, otherwise '-'; flags shorter than three characters also get 'p' last. So null gives
  // "---p", "rw" gives "rw-p" and "r-xp" stays.
  const size_t flags_length = flags == nullptr ? 0 : std::strlen(flags);
  char permissions[4];
  const char letters[] = "rwxp";
  for (int i = 0; i < 4; ++i) {
    permissions[i] =
        static_cast<size_t>(i) < flags_length && flags[i] == letters[i]
            ? letters[i]
            : '-';
  }
  if (flags_length < 3) permissions[3] = 'p';
  // dev is split as dev / 256 and dev % 256, so 0x0803 prints as 08:03; addresses and offset print
  // in at least 8 hex digits and the inode left-aligned in 11 columns.
  const int written = std::snprintf(
      buffer, static_cast<size_t>(size),
      "%08llx-%08llx %c%c%c%c %08llx %02x:%02x %-11lld %s\n",
      static_cast<unsigned long long>(start),
      static_cast<unsigned long long>(end), permissions[0], permissions[1],
      permissions[2], permissions[3], static_cast<unsigned long long>(offset),
      static_cast<unsigned>(dev / 256), static_cast<unsigned>(dev % 256),
      static_cast<long long>(inode), filename == nullptr ? "" : filename);
  // snprintf returns the length the full line needs, so a value of size or more means the line was
  // cut and 0 is returned; a negative result also gives 0.
  return written >= 0 && written < size ? written : 0;
}
