// Which signal handlers the process installs, and their installation: SIGHUP
// and SIGPIPE ignored, an alternate signal stack, and the failure handler (or
// its looping variant, base/failure_signal_handler.h) on the failure signals.
//
//   --install_signal_handlers               false: no failure handler at all
//   --install_named_signal_handlers         groups and signal numbers, with
//                                           "-" to negate; the last match wins
//   --use_alternate_stack_for_signal_handlers
//   --alarm_on_failure                      read by the failure handler

#ifndef BASE_SIGNAL_HANDLERS_H_
#define BASE_SIGNAL_HANDLERS_H_

#include <signal.h>

#include <string>

#include "absl/flags/declare.h"
#include "absl/strings/string_view.h"

ABSL_DECLARE_FLAG(bool, install_signal_handlers);
ABSL_DECLARE_FLAG(std::string, install_named_signal_handlers);
ABSL_DECLARE_FLAG(bool, use_alternate_stack_for_signal_handlers);
ABSL_DECLARE_FLAG(bool, alarm_on_failure);

// The status-request signal that the failure report and the profiler keep
// out while they run. Linux has none (number 29 is SIGIO here): the
// power-failure signal, which init sends on its own schedule, takes its place.
inline constexpr int kInformationSignal = SIGPWR;

// The failure signals, in the order their handlers are installed.
inline constexpr int kFailureSignals[] = {SIGSEGV, SIGILL,  SIGFPE, SIGABRT,
                                          SIGBUS,  SIGTERM, SIGTRAP};

// The group or signal number is enabled and the signal's current action is the
// default or ignore (or cannot be read).
bool ShouldInstallDefaultSignalHandler(absl::string_view group, int signal);

// --use_alternate_stack_for_signal_handlers and `signal` is a failure signal.
bool UseAlternateStackForSignal(int signal);

// Handlers are installed, the list is not empty and the alternate stack is
// asked for.
bool UseAlternateSignalHandlerStack();

// 128 KiB rounded up to whole pages, times the allocator's stack multiplier
// (this allocator reports none: 1).
int GetRequiredAlternateSignalStackSize();

// Ignores SIGHUP and SIGPIPE unless their groups are disabled or they already
// have a handler, sets up the calling thread's alternate signal stack, and
// installs the failure handler as the flags say. Called once, by the main
// thread, while the process starts.
void InstallSignalHandlers();

namespace base {
namespace internal {

using ExtendedSignalHandler = void(int, siginfo_t*, void*);

// Whether `group` or the decimal `signal` is enabled by the flags. "hup" and
// "pipe" start enabled even without --install_signal_handlers; any other group
// is off without it.
bool DefaultSignalHandlerFlagEnabled(absl::string_view group, int signal);

// Puts `handler` on every enabled failure signal that has no handler of its
// own yet, and marks each enabled one in handle_failure_signal. A looping
// handler may be interrupted by its own signal; the failure handler may not.
void InstallSignalHandler(bool looping, ExtendedSignalHandler* handler);

}  // namespace internal
}  // namespace base

#endif  // BASE_SIGNAL_HANDLERS_H_
