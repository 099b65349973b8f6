/*
 * Handles fatal signals for the process: FailureSignalHandler claims failed_tid for the first
 * thread that fails, prints the signal line and the interrupted stack, runs the signal-safe
 * callbacks and the crash-data callback, then enters an unsafe phase (registers, address map,
 * thread dump, ordinary callbacks) before re-raising the signal with its default action. Callbacks
 * are registered under failure_mutex into two leaked lists held in atomics, and a handler takes a
 * whole list by swapping in null, so each list runs at most once. An alarm watchdog, replaceable
 * through SetFailureWaitsForTesting, aborts a handler that runs too long. Memory-limit helpers and
 * process-state notifications share the file.
 */
#include "base/failure_signal_handler.h"

#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "absl/debugging/leak_check.h"
#include "absl/flags/flag.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "base/debugger.h"
#include "base/examine_stack.h"
#include "base/fatal_message.h"
#include "base/logging_setup.h"
#include "base/signal_handlers.h"
#include "base/sysinfo.h"
#include "compat/absl_adapters/raw_logging.h"
#include "compat/absl_adapters/stack_examination.h"
#include "compat/absl_adapters/sysinfo.h"
#include "compat/absl_log/log_internals_adapter.h"

ABSL_FLAG(bool, infinite_loop_on_signal, false,
          "Go into an infinite loop on SEGV and some other signals");
ABSL_FLAG(bool, suppress_failure_output, false,
          "Do not log messages about stack traces or register state if a "
          "crash occurs.");
// Also used as seconds: part of the second alarm, and part of the sleep of a thread that faults
// while another is handling.
ABSL_FLAG(int32_t, stacktrace_timeout, 300,
          "Max number of seconds we expect to take while writing the stack "
          "trace");
ABSL_FLAG(bool, test_indicate_sighandler_done, false,
          "Print a message when signal handler processing is successfully "
          "completed (for testing)");
// Added to the stack-trace timeout for the sleep of a second faulting thread.
ABSL_FLAG(int32_t, coredump_timeout, 300,
          "Max number of secs we expect to take while writing a core dump");

// Passed to InvokeDebugger as the caller's name.
const char kFailureSignalHandlerName[] = "FailureSignalHandler";

namespace {

struct FailureCallbackEntry {
  FailureCallback function;
  void* arg;
  // The value RunOnFailure returned; the cancel functions match entries on it.
  int32_t id;
};
using CallbackList = std::vector<FailureCallbackEntry>;

// Handlers take a list by exchanging the pointer with null, so they see the
// whole list or none and never take failure_mutex.
std::atomic<CallbackList*> failure_functions{nullptr};
std::atomic<CallbackList*> safe_failure_functions{nullptr};
// Exchanged with null when used, so the crash-data callback runs at most once per SetCallback.
std::atomic<base::CrashData::Callback> crash_data_callback{nullptr};

ABSL_CONST_INIT absl::Mutex failure_mutex(absl::kConstInit);
// Pre-incremented, so the first id handed out is 1.
int32_t ticket_number ABSL_GUARDED_BY(failure_mutex) = 0;

std::atomic<CallbackList*>& ListOf(IsSafeType type) {
  // Any type other than kSignalSafe selects the ordinary list.
  return type == kSignalSafe ? safe_failure_functions : failure_functions;
}

void SleepWholeSeconds(int seconds) {
  timespec left{seconds, 0};
  // Restarts with the remaining time after a signal interrupts the sleep; any other failure ends
  // it early.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Both are swapped by SetFailureWaitsForTesting so tests need not wait for real alarms and sleeps.
std::atomic<unsigned (*)(unsigned)> alarm_function{alarm};
std::atomic<void (*)(int)> sleep_function{SleepWholeSeconds};

void WriteToStderr(const char* text) {
  absl_adapters::WriteToStderrSignalSafe(text);
}

void BlockInformationSignal(sigset_t* previous) {
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, kInformationSignal);
  // The previous mask is kept so RestoreMask can put it back exactly.
  sigprocmask(SIG_BLOCK, &block, previous);
}

void RestoreMask(const sigset_t* previous) {
  sigprocmask(SIG_SETMASK, previous, nullptr);
}

void SetDefaultAction(int signal) {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  // SA_ONSTACK keeps the default action on the alternate signal stack for the signals that use
  // one.
  action.sa_flags = UseAlternateStackForSignal(signal) ? SA_ONSTACK : 0;
  sigaction(signal, &action, nullptr);
}

// The signal stays pending while blocked and takes its default action once
// the handler returns.
void ReraiseWithDefaultAction(int signal, const char* log_format) {
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, signal);
  sigprocmask(SIG_BLOCK, &block, nullptr);
  SetDefaultAction(signal);
  // The format takes the signal number once, as %d.
  ABSL_RAW_LOG(ERROR, log_format, signal);
  raise(signal);
}

void RunList(std::atomic<CallbackList*>& list, int signal, siginfo_t* info,
             void* ucontext) {
  // Taking the pointer leaves null behind, so a second run, or a handler on another thread, finds
  // no list; a later registration starts a fresh one.
  CallbackList* taken = list.exchange(nullptr, std::memory_order_acq_rel);
  if (taken == nullptr) return;
  for (const FailureCallbackEntry& entry : *taken) {
    entry.function(FailureContext{signal, info, ucontext, entry.arg});
  }
}

// The default thread_stack_dumper, which writes nothing.
void DefaultStackDumper(void*) {}

// The short pointers the message carries after a fault address, and for a
// general-protection fault (no address).
constexpr char kReadingStackTracesDoc[] =
    "; see base/README.md on reading stack traces";
constexpr char kGeneralProtectionDoc[] =
    "base/README.md on general-protection faults";

const char* FixedSignalName(int signal) {
  switch (signal) {
    case SIGILL:
      return "SIGILL";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGABRT:
      return "SIGABRT";
    case SIGFPE:
      return "SIGFPE";
    case SIGBUS:
      return "SIGBUS";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGTERM:
      return "SIGTERM";
    default:
      return nullptr;
  }
}

// Appends `text` to the NUL-terminated `buffer` of `size` bytes, cutting it.
void Append(char* buffer, size_t size, const char* text) {
  const size_t used = std::strlen(buffer);
  // With 127 of 128 bytes used only the terminator fits, so nothing is added; otherwise snprintf
  // cuts text to the space left.
  if (used + 1 >= size) return;
  std::snprintf(buffer + used, size - used, "%s", text);
}

}  // namespace

namespace base {
namespace internal {

// -1 means no thread is inside FailureSignalHandler; otherwise it holds the thread id of the one
// that is.
std::atomic<int32_t> failed_tid{-1};
// Indexed by signal number; only entries 0 to 31 exist, and HandleOrRaiseFailureSignal checks that
// range.
bool handle_failure_signal[32] = {};
void (*thread_stack_dumper)(void* ucontext) = DefaultStackDumper;

void ExecuteFailureCallbacks(int signal, siginfo_t* info, void* ucontext,
                             IsSafeType type) {
  ABSL_RAW_LOG(INFO, "ExecuteFailureCallbacks() %s",
               type == kSignalSafe ? "safe" : "unsafe");
  RunList(ListOf(type), signal, info, ucontext);
}

void ExecuteCrashDataCallback(int signal, siginfo_t* info, void* ucontext,
                              int32_t detail) {
  CrashData::Callback callback =
      crash_data_callback.exchange(nullptr, std::memory_order_acq_rel);
  if (callback == nullptr) return;
  // FailureSignalHandler passes -1 as the detail.
  const CrashData data{info, ucontext, signal, detail};
  callback(&data);
}

void SetFailureWaitsForTesting(const FailureWaits& waits) {
  alarm_function.store(waits.alarm);
  sleep_function.store(waits.sleep_seconds);
}

int64_t PhysicalMemoryLimit(int64_t physical_bytes, double fraction,
                            bool jitter, int pid) {
  double factor = 1.0;
  if (jitter) {
    // With jitter, the pid picks the factor: pid 6 gives 2 and 0.9, so 16 GiB at fraction 0.5
    // yields 7.2 GiB; a multiple of 4 keeps 1.0.
    switch (pid % 4) {
      case 1:
        factor = 0.95;
        break;
      case 2:
        factor = 0.9;
        break;
      case 3:
        factor = 0.85;
        break;
      default:
        break;
    }
  }
  const double requested =
      static_cast<double>(physical_bytes) * fraction * factor;
  // The limit record holds 64 bits here: only a request beyond the signed
  // 64-bit range (which the conversion could not represent) is capped.
  constexpr double kBeyondRange = 9223372036854775808.0;  // 2^63
  if (requested >= kBeyondRange) {
    LOG(WARNING) << "Memory limit requested (" << requested
                 << ") exceed the maximum possible (due rlimit structure). ";
    const int64_t limit = std::numeric_limits<int64_t>::max();
    LOG(WARNING) << "Enforcing limit of " << limit << " instead.";
    return limit;
  }
  // The conversion drops any fraction of a byte.
  return static_cast<int64_t>(requested);
}

}  // namespace internal

void CrashData::SetCallback(Callback callback) {
  // Replaces any earlier callback, and re-arms it after a run has taken it.
  crash_data_callback.store(callback, std::memory_order_release);
}

void HandleOrRaiseFailureSignal(int signal, siginfo_t* info, void* ucontext) {
  // Signals outside 0 to 31, or not marked, skip both handlers and take their default action.
  if (signal >= 0 && signal < 32 && internal::handle_failure_signal[signal]) {
    if (absl::GetFlag(FLAGS_infinite_loop_on_signal)) {
      LoopingSignalHandler(signal, info, ucontext);
    } else {
      FailureSignalHandler(signal, info, ucontext);
    }
    return;
  }
  ReraiseWithDefaultAction(signal, "Raising signal %d with default behavior");
}

namespace process_state {
namespace {
constexpr NotificationMessage notification_messages[] = {
    {"InitVantorDone"}, {"AppInitDone"},  {"TestSuiteStart"}, {"TestStart"},
    {"TestEnd"},        {"TestSuiteEnd"}, {"ShutdownBegin"}};
}  // namespace

// Each pointer names one fixed entry of the table; ReportChange only logs the name.
const NotificationMessage* const kInitVantorDone = &notification_messages[0];
const NotificationMessage* const kAppInitDone = &notification_messages[1];
const NotificationMessage* const kTestSuiteStart = &notification_messages[2];
const NotificationMessage* const kTestStart = &notification_messages[3];
const NotificationMessage* const kTestEnd = &notification_messages[4];
const NotificationMessage* const kTestSuiteEnd = &notification_messages[5];
const NotificationMessage* const kShutdownBegin = &notification_messages[6];

bool ReportChange(const NotificationMessage* message, const char* detail) {
  // Null reports false and logs nothing; a null detail logs as empty text.
  if (message == nullptr) return false;
  VLOG(1) << "Process state change notification: " << message->name << " "
          << (detail == nullptr ? "" : detail);
  return true;
}

}  // namespace process_state
}  // namespace base

int32_t RunOnFailureInternal(FailureCallback function, void* arg,
                             IsSafeType type) {
  absl::MutexLock lock(&failure_mutex);
  std::atomic<CallbackList*>& slot = ListOf(type);
  // The list is taken out for the edit, so a handler running meanwhile finds null rather than a
  // list being changed.
  CallbackList* list = slot.exchange(nullptr, std::memory_order_acq_rel);
  // Created once per list and never freed; IgnoreLeak keeps leak checkers from reporting it.
  if (list == nullptr) list = absl::IgnoreLeak(new CallbackList());
  const int32_t id = ++ticket_number;
  list->push_back({function, arg, id});
  slot.store(list, std::memory_order_release);
  return id;
}

int32_t RunOnFailure(FailureCallback function, void* arg) {
  return RunOnFailureInternal(function, arg, kNotSignalSafe);
}

int32_t RunSignalSafeOnFailure(FailureCallback function, void* arg) {
  return RunOnFailureInternal(function, arg, kSignalSafe);
}

bool CancelRunOnFailureInternal(int32_t id, IsSafeType type) {
  absl::MutexLock lock(&failure_mutex);
  std::atomic<CallbackList*>& slot = ListOf(type);
  CallbackList* list = slot.exchange(nullptr, std::memory_order_acq_rel);
  // A list never created, or already taken by a handler, makes the cancel fail.
  if (list == nullptr) return false;
  const size_t before = list->size();
  // Removes every entry carrying the id; an id already removed, or never issued, leaves the list
  // as it was and returns false.
  list->erase(std::remove_if(list->begin(), list->end(),
                             [id](const FailureCallbackEntry& entry) {
                               return entry.id == id;
                             }),
              list->end());
  const bool removed = list->size() != before;
  slot.store(list, std::memory_order_release);
  return removed;
}

bool CancelRunOnFailure(int32_t id) {
  return CancelRunOnFailureInternal(id, kNotSignalSafe);
}

bool CancelRunSignalSafeOnFailure(int32_t id) {
  return CancelRunOnFailureInternal(id, kSignalSafe);
}

void FormatSignalMessage(char* buffer, int signal, const siginfo_t* info,
                         bool with_label) {
  // The name part holds at most 127 characters, address and pointer included, and Append cuts the
  // rest.
  constexpr size_t kNameSize = 128;  // 127 characters and the terminator.
  char name[kNameSize];
  name[0] = '\0';
  const char* fixed = FixedSignalName(signal);
  const char* description = fixed != nullptr ? fixed : strsignal(signal);
  if (description != nullptr) Append(name, kNameSize, description);

  char sender[32];
  sender[0] = '\0';
  if (info != nullptr) {
    // A SIGSEGV with a null address and any other code falls to the general-protection branch
    // below.
    const bool segv_with_address =
        signal == SIGSEGV && (info->si_addr != nullptr || info->si_code == 1);
    if (signal == SIGILL || signal == SIGTRAP || signal == SIGFPE ||
        signal == SIGBUS || segv_with_address) {
      char address[64];
      std::snprintf(address, sizeof(address), " (@0x%" PRIxPTR ")",
                    reinterpret_cast<uintptr_t>(info->si_addr));
      Append(name, kNameSize, address);
      Append(name, kNameSize, kReadingStackTracesDoc);
    } else if (signal == SIGSEGV) {
      Append(name, kNameSize, ", see ");
      Append(name, kNameSize, kGeneralProtectionDoc);
    } else {
      // Only signals with no fault address get the sender's PID, so SIGTERM from PID 42 reads "***
      // SIGTERM received by PID 100 (TID 100) from PID 42; stack trace: ***".
      std::snprintf(sender, sizeof(sender), " from PID %d",
                    static_cast<int>(info->si_pid));
    }
  }
  // Writes up to 250 bytes, so `buffer` must hold at least that many.
  std::snprintf(buffer, 250, "*** %s received by PID %d (TID %d)%s%s; %s***\n",
                name, static_cast<int>(getpid()),
                static_cast<int>(absl_adapters::CurrentThreadId()), "", sender,
                with_label ? "stack trace: " : "");
}

void FailureSignalHandler(int signal, siginfo_t* info, void* ucontext) {
  const int32_t tid = static_cast<int32_t>(absl_adapters::CurrentThreadId());
  int32_t expected = -1;
  // On failure, expected receives the thread already handling, which tells a fault inside the
  // handler from one on another thread.
  if (!base::internal::failed_tid.compare_exchange_strong(expected, tid)) {
    void* const pc = absl_adapters::ProgramCounterFromContext(ucontext);
    sigset_t previous;
    BlockInformationSignal(&previous);
    base::internal::EmitSymbolizerURL(ucontext);
    ABSL_RAW_LOG(ERROR,
                 "Signal %d raised at PC: %p while already in "
                 "FailureSignalHandler!",
                 signal, pc);
    // Only another thread runs the signal-safe callbacks still left, then sleeps both timeouts so
    // the first thread can finish its dump before this one re-raises.
    if (tid != expected) {
      ABSL_RAW_LOG(ERROR, "tid: %d raised new signal (old_tid: %d)", tid,
                   expected);
      RunList(safe_failure_functions, signal, info, ucontext);
      sleep_function.load()(absl::GetFlag(FLAGS_coredump_timeout) +
                            absl::GetFlag(FLAGS_stacktrace_timeout));
    }
    RestoreMask(&previous);
    ReraiseWithDefaultAction(signal, "Raising %d signal with default behavior");
    return;
  }

  InvokeDebugger(kFailureSignalHandlerName);

  const int alarm_seconds =
      (absl::GetFlag(FLAGS_dump_stack_frames_limit) + 9) / 10 + 3;
  const bool alarm_on_failure = absl::GetFlag(FLAGS_alarm_on_failure);
  unsigned (*const set_alarm)(unsigned) = alarm_function.load();
  if (alarm_on_failure) {
    // Cancels any pending alarm before the SIGALRM action is replaced, so an old alarm cannot
    // reach the new handler early.
    set_alarm(0);
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    sigemptyset(&action.sa_mask);
    action.sa_handler = ImmediateAbortSignalHandler;
    sigaction(SIGALRM, &action, nullptr);
    set_alarm(static_cast<unsigned>(alarm_seconds));
  }

  sigset_t previous;
  BlockInformationSignal(&previous);

  const bool suppressed = absl_adapters::SetSuppressSigabortTrace(false);
  // A SIGABRT while SIGABRT traces were suppressed gets no stack-trace label and no stack dump
  // here.
  const bool abort_after_fatal_log = signal == SIGABRT && suppressed;

  base::internal::EmitSymbolizerURL(ucontext);

  char message[250];
  FormatSignalMessage(message, signal, info, !abort_after_fatal_log);
  WriteToStderr(message);

  if (!abort_after_fatal_log) {
    base::DumpPCAndStackTraceForSignalHandler(
        ucontext, base::DebugWriteToStderr, nullptr);
  }

  ABSL_RAW_LOG(INFO, "ExecuteFailureCallbacks() safe");
  RunList(safe_failure_functions, signal, info, ucontext);
  base::internal::ExecuteCrashDataCallback(signal, info, ucontext, -1);

  ABSL_RAW_LOG(INFO, "FailureSignalHandler(): starting unsafe phase");
  // From here on the handler may take mutexes and allocate; the signal-safe work is already done.
  absl::Mutex::InternalAttemptToUseMutexInFatalSignalHandler();

  if (!absl::GetFlag(FLAGS_suppress_failure_output)) {
    std::string registers;
    base::DumpRegisterContext(ucontext, base::DebugWriteToString, &registers);
    // The trailing newline is dropped because LOG ends its message itself.
    if (!registers.empty() && registers.back() == '\n') registers.pop_back();
    LOG(WARNING) << registers;
    if (!abort_after_fatal_log) {
      std::string map;
      base::DumpAddressMap(base::DebugWriteToString, &map);
      LOG(WARNING) << map;
    }
    if (alarm_on_failure) {
      // Re-arms the watchdog for the slower unsafe phase: with the defaults, 300 + 16 = 316
      // seconds.
      set_alarm(static_cast<unsigned>(absl::GetFlag(FLAGS_stacktrace_timeout) +
                                      alarm_seconds));
    }
    base::internal::thread_stack_dumper(ucontext);
  }

  ABSL_RAW_LOG(INFO, "ExecuteFailureCallbacks() unsafe");
  RunList(failure_functions, signal, info, ucontext);

  base_logging::logging_internal::ReprintFatalMessage();

  if (signal != SIGABRT) {
    char status[64];
    std::snprintf(status, sizeof(status), "Killed by signal %d!", signal);
    // SIGABRT gets no "Killed by signal" status message.
    WorkQueueStatusMessage(status);
  }

  // Puts back the mask saved before the dump, so the information signal is no longer blocked by
  // this handler.
  RestoreMask(&previous);
  if (absl::GetFlag(FLAGS_test_indicate_sighandler_done)) {
    WriteToStderr("Signal handler completed\n");
  }
  ReraiseWithDefaultAction(signal, "Raising signal %d with default behavior");
  // Reached because the re-raised signal stays blocked and pending until the handler returns.
  ABSL_RAW_LOG(INFO, "FailureSignalHandler() exiting");
}

void LoopingSignalHandler(int signal, siginfo_t* info, void* ucontext) {
  // Neither claims failed_tid nor runs callbacks: it prints the signal and the stack, then never
  // returns.
  sigset_t previous;
  BlockInformationSignal(&previous);
  base::internal::EmitSymbolizerURL(ucontext);
  char message[250];
  FormatSignalMessage(message, signal, info, true);
  WriteToStderr(message);
  base::DumpPCAndStackTraceForSignalHandler(ucontext, base::DebugWriteToStderr,
                                            nullptr);
  RestoreMask(&previous);
  for (;;) {
    WriteToStderr("Sleeping for you to attach to me.\n");
    sleep_function.load()(2147483);  // 2147483647 ms, to the second.
  }
}

void ImmediateAbortSignalHandler(int) {
  base::SignalThatProcessIsDying();
  // The default action makes the raise end the process instead of entering a failure handler
  // again.
  SetDefaultAction(SIGABRT);
  raise(SIGABRT);
}

bool InFailureSignalHandler() {
  // True only on the thread that claimed failed_tid.
  return base::internal::failed_tid.load() ==
         static_cast<int32_t>(absl_adapters::CurrentThreadId());
}

bool IsFailureSignalHandlerRunning() {
  return base::internal::failed_tid.load() != -1;
}

int LimitPhysicalMemory(double fraction, bool jitter) {
  // Fractions below 1% stop the process through CHECK.
  CHECK(fraction >= 0.01);
  const int64_t limit = base::internal::PhysicalMemoryLimit(
      PhysicalMem(), fraction, jitter, getpid());
  rlimit r;
  r.rlim_cur = static_cast<rlim_t>(limit);
  // Soft and hard limits are equal, so an unprivileged process cannot raise them again; returns
  // setrlimit's 0 or -1.
  r.rlim_max = static_cast<rlim_t>(limit);
  return setrlimit(RLIMIT_AS, &r);
}

int64_t GetPhysicalMemoryLimit() {
  rlimit r;
  // A failed query reports 0.
  if (getrlimit(RLIMIT_AS, &r) != 0) return 0;
  return static_cast<int64_t>(r.rlim_cur);
}

int GetMainThreadPid() { return getpid(); }

// Does nothing with its argument.
void SetStackContentsNumWordsInFailureHandlerForTesting(int) {}
