#include "platform/network_extension/system_extension/crash_report_writer.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "absl/strings/str_cat.h"
#include "platform/foundation/alternate_signal_stack.h"
#include "platform/foundation/file_manager.h"
#include "platform/system/system_root.h"

namespace platform {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS,  SIGILL, SIGFPE,
                                 SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t kMaxFrames = 64;

// Everything the handler needs, made before any crash: it may only use
// what is async-signal-safe.
struct Writer {
  char folder[4096];
  char name[256];
  char header[8192];  // the lines that do not change with the crash
  size_t header_length = 0;
  struct sigaction previous[65];
  char report[4096];  // the path of the report being written
  ScopedAlternateSignalStack* main_thread_stack = nullptr;
};

Writer* writer = nullptr;
// The thread writing the report (0 until the first fatal signal), and whether
// it is done: a fatal signal on another thread meanwhile would end the process
// with the report half written.
std::atomic<pid_t> reporting_thread{0};
std::atomic<bool> report_done{false};
// How long another thread's fatal signal waits for the report: a writer stuck
// (on a lock the other thread held when it faulted, say) must not keep the
// process from dying.
constexpr int64_t kReportWaitNanoseconds = 5'000'000'000;

// A small text built without allocating.
class Line {
 public:
  Line& Add(const char* text) {
    while (*text != '\0' && length_ < sizeof(buffer_) - 1)
      buffer_[length_++] = *text++;
    return *this;
  }
  Line& Add(const char* text, size_t count) {
    for (size_t i = 0; i < count && length_ < sizeof(buffer_) - 1; ++i)
      buffer_[length_++] = text[i];
    return *this;
  }
  Line& Number(uint64_t value, int width = 0) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = count; i < width; ++i) Add("0");
    while (count > 0 && length_ < sizeof(buffer_) - 1)
      buffer_[length_++] = digits[--count];
    return *this;
  }
  Line& Signed(int64_t value) {
    if (value < 0) {
      Add("-");
      return Number(static_cast<uint64_t>(-(value + 1)) + 1);
    }
    return Number(static_cast<uint64_t>(value));
  }
  Line& Hex(uint64_t value) {
    Add("0x");
    char digits[16];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value != 0);
    while (count > 0 && length_ < sizeof(buffer_) - 1)
      buffer_[length_++] = digits[--count];
    return *this;
  }
  const char* data() const { return buffer_; }
  size_t size() const { return length_; }
  const char* c_str() {
    buffer_[length_] = '\0';
    return buffer_;
  }

 private:
  char buffer_[4096];
  size_t length_ = 0;
};

// Whether all of it was written (a full disk or the file size limit stop
// it).
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes the frame's line ("<image>(<symbol>+<offset>)[<address>]"); whether
// all of it was written. backtrace_symbols_fd does not say, but the line ends
// in its only newline: one that ends elsewhere, or adds nothing, was cut.
bool WriteFrame(int fd, void* frame) {
  const off_t before = lseek(fd, 0, SEEK_CUR);
  backtrace_symbols_fd(&frame, 1, fd);
  const off_t after = lseek(fd, 0, SEEK_CUR);
  char last = 0;
  return before >= 0 && after > before && pread(fd, &last, 1, after - 1) == 1 &&
         last == '\n';
}

// The civil date and time (UTC) of `seconds` since 1970.
struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};
Civil CivilFromSeconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days to a proleptic Gregorian date (H. Hinnant's civil_from_days).
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const uint64_t doe = static_cast<uint64_t>(days - era * 146097);
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint64_t mp = (5 * doy + 2) / 153;
  Civil civil;
  civil.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  civil.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  civil.year = static_cast<int64_t>(yoe) + era * 400 + (civil.month <= 2);
  civil.hour = static_cast<unsigned>(rest / 3600);
  civil.minute = static_cast<unsigned>(rest / 60 % 60);
  civil.second = static_cast<unsigned>(rest % 60);
  return civil;
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGSYS:
      return "SIGSYS";
    default:
      return "SIG?";
  }
}

// Creates the report file, a name of its own for each crash, and keeps its
// path in writer->report.
int CreateReport(const Civil& now) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    Line path;
    path.Add(writer->folder).Add("/").Add(writer->name).Add("-");
    path.Number(static_cast<uint64_t>(now.year), 4)
        .Add("-")
        .Number(now.month, 2);
    path.Add("-").Number(now.day, 2).Add("-").Number(now.hour, 2);
    path.Number(now.minute, 2).Number(now.second, 2);
    if (attempt > 0) path.Add("-").Number(attempt);
    path.Add(".crash");
    // Read too: WriteFrame checks what it wrote.
    const int fd = open(
        path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) memcpy(writer->report, path.c_str(), path.size() + 1);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void WriteReport(int signal, const siginfo_t* info) {
  timespec now_time{};
  clock_gettime(CLOCK_REALTIME, &now_time);
  const Civil now = CivilFromSeconds(now_time.tv_sec);
  const int fd = CreateReport(now);
  if (fd < 0) return;
  bool whole = WriteAll(fd, writer->header, writer->header_length);
  const long thread = syscall(SYS_gettid);
  Line crash;
  crash.Add("Date/Time:             ");
  crash.Number(static_cast<uint64_t>(now.year), 4)
      .Add("-")
      .Number(now.month, 2);
  crash.Add("-").Number(now.day, 2).Add(" ").Number(now.hour, 2).Add(":");
  crash.Number(now.minute, 2).Add(":").Number(now.second, 2).Add(".");
  crash.Number(static_cast<uint64_t>(now_time.tv_nsec / 1000000), 3);
  crash.Add(" +0000\n\n");
  crash.Add("Exception Type:        ").Add(SignalName(signal)).Add("\n");
  crash.Add("Exception Codes:       code ")
      .Signed(info != nullptr ? info->si_code : 0);
  if (info != nullptr && info->si_code <= 0) {
    crash.Add(", sent by process ").Signed(info->si_pid);
  } else if (info != nullptr) {
    crash.Add(" at ").Hex(reinterpret_cast<uintptr_t>(info->si_addr));
  }
  crash.Add("\nTermination Reason:    Namespace SIGNAL, Code ").Signed(signal);
  crash.Add(" ").Add(SignalName(signal)).Add("\n");
  crash.Add("Crashed Thread:        ").Signed(thread).Add("\n\n");
  crash.Add("Thread ").Signed(thread).Add(" Crashed:\n");
  whole = whole && WriteAll(fd, crash.data(), crash.size());
  void* frames[kMaxFrames];
  const int count = backtrace(frames, static_cast<int>(kMaxFrames));
  for (int i = 0; i < count && whole; ++i) whole = WriteFrame(fd, frames[i]);
  whole = close(fd) == 0 && whole;
  // A report cut short would be taken for one that says all there is.
  if (!whole) unlink(writer->report);
}

int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void AwaitReport() {
  const int64_t give_up = MonotonicNanoseconds() + kReportWaitNanoseconds;
  while (!report_done.load() && MonotonicNanoseconds() < give_up) {
    const timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  pid_t writing = 0;
  if (reporting_thread.compare_exchange_strong(writing, self)) {
    WriteReport(signal, info);
    report_done.store(true);
  } else if (writing != self) {
    // The process ends only once the other thread's report is whole (the
    // writing thread, struck again, must not wait for itself).
    AwaitReport();
  }
  // The signal goes on as it would have without us: raised again with the
  // action from before, it is taken as soon as this handler returns (a fault
  // never gets to run its instruction again first).
  sigaction(signal, &writer->previous[signal], nullptr);
  raise(signal);
}

}  // namespace

std::string SystemCrashReportFolder() {
  return SystemPath("/Library/Logs/DiagnosticReports");
}

absl::Status InstallCrashReportWriter(const std::string& folder,
                                      const CrashReportSubject& subject) {
  if (writer != nullptr) return absl::OkStatus();
  if (folder.size() >= sizeof(Writer::folder) || subject.name.empty() ||
      subject.name.size() >= sizeof(Writer::name) ||
      subject.name.find('/') != std::string::npos) {
    return absl::InvalidArgumentError("no usable crash report name or folder");
  }
  if (ErrorPtr error = FileManager::defaultManager().createDirectoryAtPath(
          folder, /*withIntermediateDirectories=*/true, 0755);
      error != nullptr) {
    return absl::UnavailableError(error->localized_description());
  }
  char executable[4096] = {};
  const ssize_t length =
      readlink("/proc/self/exe", executable, sizeof(executable) - 1);
  if (length > 0) executable[length] = '\0';
  utsname system{};
  uname(&system);
  const std::string header = absl::StrCat(
      "Process:               ", program_invocation_short_name, " [", getpid(),
      "]\n", "Path:                  ", executable, "\n",
      "Identifier:            ", subject.identifier, "\n",
      "Version:               ", subject.version, "\n",
      "Parent Process:        [", getppid(), "]\n",
      "User ID:               ", geteuid(), "\n",
      "OS Version:            ", system.sysname, " ", system.release, "\n");
  auto* made = new Writer();
  strncpy(made->folder, folder.c_str(), sizeof(made->folder) - 1);
  strncpy(made->name, subject.name.c_str(), sizeof(made->name) - 1);
  made->header_length = std::min(header.size(), sizeof(made->header));
  memcpy(made->header, header.data(), made->header_length);
  // The first backtrace loads the unwinder, which allocates: not in a
  // handler.
  void* frame[1];
  backtrace(frame, 1);
  // The handlers run on the alternate signal stack, the only one left to a
  // thread whose own stack overflowed. The platform's threads make theirs;
  // this one is the calling (main) thread's, for the life of the process.
  made->main_thread_stack = new ScopedAlternateSignalStack();
  writer = made;
  for (int signal : kFatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &made->previous[signal]);
  }
  return absl::OkStatus();
}

}  // namespace platform
