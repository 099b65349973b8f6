/*
 * Decides from flags which signals to ignore or handle, and installs them. InstallSignalHandlers
 * ignores SIGHUP and SIGPIPE, maps an alternate stack for the calling thread, then hands the
 * failure or looping handler to InstallSignalHandler, which walks kFailureSignals. Every
 * per-signal decision goes through DefaultSignalHandlerFlagEnabled, which parses the named-handler
 * list, and an action that is neither default nor ignore is left in place.
 */
#include "base/signal_handlers.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "absl/flags/flag.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/str_split.h"
#include "base/failure_signal_handler.h"
#include "base/init_vantor_flags.h"
#include "compat/absl_adapters/raw_logging.h"
#include "compat/absl_adapters/stack_examination.h"

ABSL_FLAG(bool, install_signal_handlers, false,
          "Should we install signal handlers?");
ABSL_FLAG(std::string, install_named_signal_handlers,
          "failure,profiling,stackdump",
          "comma-separated list of signal numbers/groups to install if "
          "install_signal_handlers==true.  Items can be negated with a leading "
          "hyphen. The last match applies. e.g. 'failure,-11' means all the "
          "failure signal handlers except signal 11.  You may use -hup and/or "
          "-pipe to disable the default behavior of ignoring SIGHUP and "
          "SIGPIPE, whether or not the install_signal_handlers flag is set.  "
          "Any existing handlers registered before InitVantor will not be "
          "replaced.");
ABSL_FLAG(bool, use_alternate_stack_for_signal_handlers, true,
          "Run signal handlers on a separate stack.");
ABSL_FLAG(bool, alarm_on_failure, true,
          "Set an alarm in the crash handler to avoid infinite loops");

namespace {

// Any other action counts as a handler someone else installed and is not replaced.
bool IsDefaultOrIgnore(const struct sigaction& action) {
  return action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN;
}

bool IsFailureSignal(int signal) {
  for (int failure : kFailureSignals) {
    if (failure == signal) return true;
  }
  return false;
}

// The allocator's "dynamic_tool.stack_size_multiplier": the allocator of this
// program reports no properties.
int StackMultiplier() { return 1; }

void IgnoreSignal(int signal) {
  struct sigaction action;
  // Zeroed, so the ignore action carries no flags.
  std::memset(&action, 0, sizeof(action));
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_IGN;
  sigaction(signal, &action, nullptr);
}

}  // namespace

bool ShouldInstallDefaultSignalHandler(absl::string_view group, int signal) {
  if (!base::internal::DefaultSignalHandlerFlagEnabled(group, signal)) {
    return false;
  }
  struct sigaction current;
  // A current action that cannot be read counts as the default, so installation goes ahead.
  if (sigaction(signal, nullptr, &current) != 0) return true;
  return IsDefaultOrIgnore(current);
}

bool UseAlternateStackForSignal(int signal) {
  return absl::GetFlag(FLAGS_use_alternate_stack_for_signal_handlers) &&
         IsFailureSignal(signal);
}

bool UseAlternateSignalHandlerStack() {
  // All three must hold; an empty list string turns the alternate stack off even with handlers
  // installed.
  return absl::GetFlag(FLAGS_install_signal_handlers) &&
         !absl::GetFlag(FLAGS_install_named_signal_handlers).empty() &&
         absl::GetFlag(FLAGS_use_alternate_stack_for_signal_handlers);
}

int GetRequiredAlternateSignalStackSize() {
  const long page = sysconf(_SC_PAGESIZE);
  const long wanted = 131072;
  // Rounds up to whole pages: with 4096-byte pages (131072 + 4095) / 4096 * 4096 stays 131072, 32
  // pages.
  const long rounded = (wanted + page - 1) / page * page;
  return static_cast<int>(rounded) * StackMultiplier();
}

void InstallSignalHandlers() {
  // --silent_init mutes only the log lines; the signals are still ignored.
  const bool silent = absl::GetFlag(FLAGS_silent_init);
  if (ShouldInstallDefaultSignalHandler("hup", SIGHUP)) {
    if (!silent) VLOG(1) << "Ignoring SIGHUPs";
    IgnoreSignal(SIGHUP);
  }
  if (ShouldInstallDefaultSignalHandler("pipe", SIGPIPE)) {
    if (!silent) VLOG(1) << "Ignoring SIGPIPEs";
    IgnoreSignal(SIGPIPE);
  }
  if (UseAlternateSignalHandlerStack()) {
    // sigaltstack applies only to the calling thread, so other threads get no alternate stack
    // here.
    const size_t size = GetRequiredAlternateSignalStackSize();
    // Never released: the handlers may run until the process ends.
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      LOG(FATAL) << "mmap for alternate signal stack: " << std::strerror(errno);
    }
    stack_t sigstk;
    std::memset(&sigstk, 0, sizeof(sigstk));
    sigstk.ss_sp = memory;
    sigstk.ss_size = size;
    CHECK(sigaltstack(&sigstk, nullptr) != -1) << ": " << std::strerror(errno);
  }
  if (absl::GetFlag(FLAGS_infinite_loop_on_signal)) {
    // --infinite_loop_on_signal picks the looping handler, which InstallSignalHandler installs
    // without SA_NODEFER.
    base::internal::InstallSignalHandler(true, LoopingSignalHandler);
  } else {
    struct sigaction sa;
    CHECK(absl_adapters::AddressIsReadable(&sa));
    base::internal::InstallSignalHandler(false, FailureSignalHandler);
  }
}

namespace base {
namespace internal {

bool DefaultSignalHandlerFlagEnabled(absl::string_view group, int signal) {
  bool enabled;
  // "hup" and "pipe" start enabled even without --install_signal_handlers; any other group needs
  // that flag and a matching item.
  if (group == "hup" || group == "pipe") {
    enabled = true;
  } else {
    if (!absl::GetFlag(FLAGS_install_signal_handlers)) return false;
    enabled = false;
  }
  const std::string number = std::to_string(signal);
  const std::string list = absl::GetFlag(FLAGS_install_named_signal_handlers);
  // Each match overwrites `enabled`, so the last one wins: with "failure,-11", group "failure" and
  // signal 11 end false, signal 6 ends true.
  for (absl::string_view item : absl::StrSplit(list, ',')) {
    bool negated = false;
    if (!item.empty() && item.front() == '-') {
      negated = true;
      item.remove_prefix(1);
    }
    // A lone "-" or an empty item between commas matches nothing.
    if (item.empty()) continue;
    if (item == group || item == number) enabled = !negated;
  }
  return enabled;
}

void InstallSignalHandler(bool looping, ExtendedSignalHandler* handler) {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = handler;
  // The failure handler gets SA_NODEFER, so its own signal is not blocked while it runs; the
  // looping handler keeps the kernel default of blocking it.
  action.sa_flags = SA_SIGINFO | (looping ? 0 : SA_NODEFER);
  for (int signal : kFailureSignals) {
    if (!DefaultSignalHandlerFlagEnabled("failure", signal)) continue;
    // Marked even when an existing handler is kept below.
    handle_failure_signal[signal] = true;
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) == 0 &&
        !IsDefaultOrIgnore(current)) {
      continue;
    }
    // `action` is reused across signals, so SA_ONSTACK is set or cleared explicitly each time
    // rather than carried from the previous one.
    if (UseAlternateStackForSignal(signal)) {
      action.sa_flags |= SA_ONSTACK;
    } else {
      action.sa_flags &= ~SA_ONSTACK;
    }
    struct sigaction previous;
    if (sigaction(signal, &action, &previous) != 0) {
      ABSL_RAW_LOG(FATAL, "Could not set %s handler", strsignal(signal));
    }
    // The action was default or ignore when read above, so any other previous action means a
    // handler was registered between the read and this write.
    if (!IsDefaultOrIgnore(previous)) {
      ABSL_RAW_LOG(FATAL,
                   "Registration of existing handler for %s races with "
                   "InstallOneSignalHandler",
                   strsignal(signal));
    }
  }
}

}  // namespace internal
}  // namespace base
