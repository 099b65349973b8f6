/*
 * Runs a shell command, normally one that starts a debugger, against the current process and waits
 * until a debugger attaches or the command ends. The flag's update callback copies
 * --debugger_command into a fixed 1024-byte buffer under a spin lock. InvokeDebugger copies it
 * back out under the same lock, so the failure signal handler never reads the flag itself. A
 * forked child expands the tokens and execs /bin/sh -c, while the parent polls the child and the
 * debugger-attached check through replaceable wait functions. For verifiable builds running as
 * cluster tasks, commands are limited to an allow-list of the debugging agent's words and
 * name=value options.
 */
#include "base/debugger.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "absl/base/const_init.h"
#include "absl/flags/flag.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "base/build_data.h"
#include "base/failure_signal_handler.h"
#include "base/sysinfo.h"
#include "compat/absl_adapters/raw_logging.h"
#include "compat/absl_adapters/spin_lock.h"

namespace {

// The size of every command buffer including its terminating NUL, so a command holds at most 1023
// characters.
constexpr size_t kCommandSize = 1024;
constexpr char kNoWaitToken[] = "INVOKE_DEBUGGER_WAIT_FOR_ATTACH=0";
constexpr int kReattachSeconds = 60;

// A spin lock, not a mutex: InvokeDebugger runs in the failure signal handler.
ABSL_CONST_INIT absl_adapters::SpinLock debugger_lock;
char debugger_command[kCommandSize] ABSL_GUARDED_BY(debugger_lock) = "";

// True only for verifiable builds whose environment has the cluster-task variable set, whatever
// its value.
bool RunsAsVerifiableClusterTask() {
  return BuildData::IsVerifiable() &&
         std::getenv(base::internal::kClusterTaskEnvironmentVariable) !=
             nullptr;
}

void UpdateDebuggerCommand();

void SleepMilliseconds(int milliseconds) {
  // Splits the delay into whole seconds and nanoseconds, so 1500 ms becomes {1, 500000000}. An
  // interrupted sleep resumes with the remaining time that nanosleep wrote back into wait.
  timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}
void SleepSeconds(int seconds) { SleepMilliseconds(seconds * 1000); }
void StopSelf() { raise(SIGSTOP); }

// Atomics let tests swap the waits without a lock while the invoking code loads them.
std::atomic<void (*)()> stop_self{StopSelf};
std::atomic<void (*)(int)> sleep_milliseconds{SleepMilliseconds};
std::atomic<void (*)(int)> sleep_seconds{SleepSeconds};

// The debugging agent's own words and options.
constexpr absl::string_view kAllowedTokens[] = {
    "vantor_debug_agent", "/usr/local/bin/vantor_debug_agent",
    "--attach",           "--wait",
    "--no_symbols",       kNoWaitToken};
constexpr absl::string_view kAllowedOptions[] = {
    "--pid",     "--executable", "--port",    "--host",        "--listen",
    "--log_dir", "--log_level",  "--symbols", "--source_root", "--timeout",
    "--mode",    "--breakpoint", "--label",   "--project",     "--token_file"};

bool IsOneOf(absl::string_view value, const absl::string_view* list,
             size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (list[i] == value) return true;
  }
  return false;
}

bool ValueIsAllowed(absl::string_view value) {
  // A value wrapped in a pair of double quotes is judged without them; a lone '"' remains and
  // fails the character check.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  // Only ASCII letters, digits and the characters % _ - . / : pass, so blanks, ';' and '$' are
  // rejected; an empty value passes.
  for (char c : value) {
    if (!absl::ascii_isalnum(static_cast<unsigned char>(c)) &&
        std::strchr("%_-./:", c) == nullptr) {
      return false;
    }
  }
  return true;
}

}  // namespace

ABSL_FLAG(std::string, debugger_command, "",
          "Run given command when InvokeDebugger() is called, or a fatal "
          "signal is delivered. The command is run by bash -c after these "
          "substitutions: %f => executable name; %p => process id; %% => % "
          "(percent sign). See base/README.md.")
    .OnUpdate(UpdateDebuggerCommand);

namespace {

void UpdateDebuggerCommand() {
  const std::string cmd = absl::GetFlag(FLAGS_debugger_command);
  // Checked when the flag is set, so a disallowed command stops the program with QFATAL before it
  // can ever run; an empty command is always accepted.
  if (!cmd.empty() && RunsAsVerifiableClusterTask() &&
      !base::internal::DebuggerCommandFollowsAllowedPattern(cmd)) {
    LOG(QFATAL) << "--debugger_command is not allowed for verifiable builds "
                   "running as cluster tasks, except for commands of the "
                   "allowed debugging agent";
  }
  // 1023 characters plus the NUL fit the buffer; 1024 fail this CHECK.
  CHECK(cmd.size() < sizeof(debugger_command))
      << " (" << cmd.size() << " vs. " << sizeof(debugger_command) << ")";
  absl_adapters::SpinLockHolder hold(debugger_lock);
  // Copies the terminating NUL too, so a shorter command fully replaces a longer earlier one.
  std::memcpy(debugger_command, cmd.c_str(), cmd.size() + 1);
}

}  // namespace

// Builds the result in a local buffer and copies it back only on success, so on any failure
// `command` is left unchanged. put refuses whenever the result plus its NUL would pass 1024 bytes:
// 1019 'a' followed by "%p" with pid "1234" gives 1023 characters and fits.
bool ExpandTokens(char command[1024], const char* pid, const char* invoker) {
  char out[kCommandSize];
  size_t used = 0;
  auto put = [&](const char* text, size_t length) {
    if (used + length >= kCommandSize) return false;
    std::memcpy(out + used, text, length);
    used += length;
    return true;
  };
  // Each '%' consumes the next character, which the ++p after the switch skips, so "%%p" yields
  // "%p" and the 'p' is copied literally.
  for (const char* p = command; *p != '\0'; ++p) {
    if (*p != '%') {
      if (!put(p, 1)) return false;
      continue;
    }
    const char token = p[1];
    bool fits;
    switch (token) {
      case '\0':
        std::fprintf(stderr, "Unexpected trailing '%%'\n");
        return false;
      case 'f': {
        char exe[64];
        // %f names the process's /proc executable link, so pid "1234" gives "/proc/1234/exe".
        std::snprintf(exe, sizeof(exe), "/proc/%s/exe", pid);
        fits = put(exe, std::strlen(exe));
        break;
      }
      case 'p':
        fits = put(pid, std::strlen(pid));
        break;
      case 'w':
        fits = put(invoker, std::strlen(invoker));
        break;
      case '%':
        fits = put("%", 1);
        break;
      default:
        std::fprintf(stderr, "Unknown token '%%%c'\n", token);
        return false;
    }
    if (!fits) return false;
    ++p;
  }
  out[used] = '\0';
  std::memcpy(command, out, used + 1);
  return true;
}

void InvokeDebuggerWithCommand(const char* invoker_name, const char* command) {
  ABSL_RAW_LOG(INFO, "Starting debugger with command: %s", command);
  const pid_t pid = getpid();
  const pid_t child = fork();
  if (child < 0) {
    perror("fork (debugger)");
    return;
  }
  // The child formats the parent's pid, taken before the fork, and expands its own copy of the
  // command. If expansion or exec fails it exits with code 1, which the parent then sees as a
  // failed command.
  if (child == 0) {
    char pid_text[32];
    std::snprintf(pid_text, sizeof(pid_text), "%d", static_cast<int>(pid));
    char buffer[kCommandSize];
    std::snprintf(buffer, sizeof(buffer), "%s", command);
    if (ExpandTokens(buffer, pid_text, invoker_name)) {
      char* const argv[] = {const_cast<char*>("/bin/sh"),
                            const_cast<char*>("-c"), buffer, nullptr};
      execv("/bin/sh", argv);
      perror("exec (debugger)");
    }
    _exit(1);
  }
  // The no-wait token is searched for anywhere in the unexpanded command.
  if (std::strstr(command, kNoWaitToken) != nullptr) {
    ABSL_RAW_LOG(INFO, "Not waiting for debugger to attach");
    return;
  }
  // Without a terminal on standard input the parent stops itself with SIGSTOP until something
  // sends it SIGCONT.
  if (!isatty(STDIN_FILENO)) stop_self.load()();
  bool attached = false;
  for (;;) {
    int status = 0;
    // A non-blocking poll. A finished child ends the loop, and a nonzero raw wait status, such as
    // 256 for exit code 1, first grants kReattachSeconds for a manual attach.
    const pid_t polled = waitpid(child, &status, WNOHANG);
    VLOG(1) << "child_id " << polled << ", exit_status " << status;
    if (polled == child) {
      if (status != 0) {
        std::fprintf(stderr,
                     "Debugger (pid=%d) exited with status=%d\nYou have %d "
                     "seconds to re-attach to pid=%d\n",
                     static_cast<int>(child), status, kReattachSeconds,
                     static_cast<int>(pid));
        sleep_seconds.load()(kReattachSeconds);
      }
      break;
    }
    sleep_milliseconds.load()(100);
    // Once an attachment has been seen it stays true, and the loop exits at the next check.
    attached = attached || IsDebuggerAttached();
    VLOG(1) << "done " << attached;
    if (attached) break;
  }
  // Logged on both exits of the loop, whether a debugger was seen or the child ended.
  ABSL_RAW_LOG(INFO, "Debugger attached");
}

extern "C" void InvokeDebugger(const char* invoker_name) {
  CHECK(invoker_name != nullptr);
  char command[kCommandSize];
  {
    absl_adapters::SpinLockHolder hold(debugger_lock);
    // The whole buffer is copied under the lock so an update cannot race with the read; everything
    // after this runs unlocked.
    std::memcpy(command, debugger_command, sizeof(command));
  }
  if (command[0] != '\0') {
    InvokeDebuggerWithCommand(invoker_name, command);
    return;
  }
  const char* on_failure = std::getenv("VANTOR_DEBUG_ON_FAILURE");
  // The environment fallback applies only when the flag is empty and the invoker pointer is the
  // failure handler's own name constant; an equal string at another address does not count.
  if (on_failure == nullptr || on_failure[0] == '\0' ||
      invoker_name != kFailureSignalHandlerName) {
    return;
  }
  if (RunsAsVerifiableClusterTask()) {
    ABSL_RAW_LOG(
        ERROR,
        "Not running $VANTOR_DEBUG_ON_FAILURE: the build is verifiable "
        "and runs as a cluster task");
    return;
  }
  // In the format, "%%f %%p" becomes "%f %p" in the command, so the environment command receives
  // the executable path and the pid as its last two arguments.
  std::snprintf(command, sizeof(command), "%s %%f %%p", on_failure);
  InvokeDebuggerWithCommand(kFailureSignalHandlerName, command);
}

namespace base {
namespace internal {

// Splits on single blanks and skips empty pieces, so an empty or all-blank command passes. Each
// piece must be an exact allowed token, or exactly one '=' between an allowed option and an
// allowed value. Quotes do not protect blanks, because splitting happens first.
bool DebuggerCommandFollowsAllowedPattern(absl::string_view command) {
  for (absl::string_view piece :
       absl::StrSplit(command, ' ', absl::SkipEmpty())) {
    if (IsOneOf(piece, kAllowedTokens, std::size(kAllowedTokens))) continue;
    const std::vector<absl::string_view> parts = absl::StrSplit(piece, '=');
    if (parts.size() != 2 ||
        !IsOneOf(parts[0], kAllowedOptions, std::size(kAllowedOptions)) ||
        !ValueIsAllowed(parts[1])) {
      return false;
    }
  }
  return true;
}

// Replaces all three waits at once; tests install functions that report themselves instead of
// blocking.
void SetDebuggerWaitsForTesting(const DebuggerWaits& waits) {
  stop_self.store(waits.stop_self);
  sleep_milliseconds.store(waits.sleep_milliseconds);
  sleep_seconds.store(waits.sleep_seconds);
}

}  // namespace internal
}  // namespace base
