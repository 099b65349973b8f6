// What runs when the process dies of a signal: two lists of failure callbacks
// (signal-safe ones, run before the stack trace is symbolized past, and
// ordinary ones, run after the report), one crash-data callback, the failure
// handler that reports the signal and re-raises it, and its looping variant
// that waits for a debugger. base/signal_handlers.h decides where they are
// installed.
//
// Also here: process state-change notifications and the cap of the address
// space at a fraction of physical memory.

#ifndef BASE_FAILURE_SIGNAL_HANDLER_H_
#define BASE_FAILURE_SIGNAL_HANDLER_H_

#include <signal.h>

#include <atomic>
#include <cstdint>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(bool, infinite_loop_on_signal);
ABSL_DECLARE_FLAG(bool, suppress_failure_output);
ABSL_DECLARE_FLAG(int32_t, stacktrace_timeout);
ABSL_DECLARE_FLAG(bool, test_indicate_sighandler_done);
ABSL_DECLARE_FLAG(int32_t, coredump_timeout);

struct FailureContext {
  int32_t signal_number;
  siginfo_t* signal_info;
  void* ucontext;
  void* arg;
};

using FailureCallback = void (*)(FailureContext);

enum IsSafeType { kNotSignalSafe = 0, kSignalSafe = 1 };

// The caller's address identifies the failure handler to InvokeDebugger().
extern const char kFailureSignalHandlerName[];

// Registers a callback on the ordinary or the signal-safe list; the id is
// unique across both lists, counting from 1. Each callback runs at most once.
int32_t RunOnFailure(FailureCallback function, void* arg);
int32_t RunSignalSafeOnFailure(FailureCallback function, void* arg);
int32_t RunOnFailureInternal(FailureCallback function, void* arg,
                             IsSafeType type);

// Removes the callback with this id from its own list; false when that list
// has none.
bool CancelRunOnFailure(int32_t id);
bool CancelRunSignalSafeOnFailure(int32_t id);
bool CancelRunOnFailureInternal(int32_t id, IsSafeType type);

// The handlers installed on the failure signals.
void FailureSignalHandler(int signal, siginfo_t* info, void* ucontext);
void LoopingSignalHandler(int signal, siginfo_t* info, void* ucontext);
// Armed with SIGALRM by the failure handler: a report that takes too long
// ends with SIGABRT.
void ImmediateAbortSignalHandler(int signal);

// The calling thread is the one reporting a failure.
bool InFailureSignalHandler();
// Some thread has entered the failure handler.
bool IsFailureSignalHandlerRunning();

// One line, "*** SIGSEGV received by PID ... ***\n", into a buffer of 250
// bytes; `info` may be null. `with_label` adds "stack trace: ".
void FormatSignalMessage(char* buffer, int signal, const siginfo_t* info,
                         bool with_label);

// Sets RLIMIT_AS to `fraction` (at least 0.01) of physical memory, less 0-15%
// by the process id with `jitter`; the limit is 64-bit, capped only at the
// largest signed 64-bit value.
// Returns setrlimit()'s result.
int LimitPhysicalMemory(double fraction, bool jitter);
// The soft RLIMIT_AS, or 0 when it cannot be read.
int64_t GetPhysicalMemoryLimit();

int GetMainThreadPid();
// No effect on this platform.
void SetStackContentsNumWordsInFailureHandlerForTesting(int words);

namespace base {

struct CrashData {
  using Callback = void (*)(const CrashData*);

  // Stores the callback run once by the failure handler; replaces any earlier
  // one.
  static void SetCallback(Callback callback);

  siginfo_t* signal_info;
  void* ucontext;
  int32_t signal_number;
  int32_t detail;
};

// For handlers elsewhere that chain to the failure handler: handles the signal
// when it is one the failure handler was installed for, else re-raises it with
// its default action.
void HandleOrRaiseFailureSignal(int signal, siginfo_t* info, void* ucontext);

namespace process_state {

struct NotificationMessage {
  const char* name;
};

extern const NotificationMessage* const kInitVantorDone;
extern const NotificationMessage* const kAppInitDone;
extern const NotificationMessage* const kTestSuiteStart;
extern const NotificationMessage* const kTestStart;
extern const NotificationMessage* const kTestEnd;
extern const NotificationMessage* const kTestSuiteEnd;
extern const NotificationMessage* const kShutdownBegin;

// Logs the change at verbosity 1; false for a null message.
bool ReportChange(const NotificationMessage* message, const char* detail);

}  // namespace process_state

namespace internal {

// -1 until a thread enters the failure handler, then its id.
extern std::atomic<int32_t> failed_tid;
// Set for each failure signal the failure handler was installed for.
extern bool handle_failure_signal[32];
// Called with the ucontext in the report; does nothing by default.
extern void (*thread_stack_dumper)(void* ucontext);

void ExecuteFailureCallbacks(int signal, siginfo_t* info, void* ucontext,
                             IsSafeType type);
void ExecuteCrashDataCallback(int signal, siginfo_t* info, void* ucontext,
                              int32_t detail);

// The handler's waits, replaceable by tests: alarm(2) and a sleep of whole
// seconds that resumes after interruptions. Set them before any failure.
struct FailureWaits {
  unsigned (*alarm)(unsigned seconds);
  void (*sleep_seconds)(int seconds);
};
void SetFailureWaitsForTesting(const FailureWaits& waits);

// The limit LimitPhysicalMemory() sets, for `physical_bytes` of memory and
// process id `pid`.
int64_t PhysicalMemoryLimit(int64_t physical_bytes, double fraction,
                            bool jitter, int pid);

}  // namespace internal
}  // namespace base

#endif  // BASE_FAILURE_SIGNAL_HANDLER_H_
