// A program that starts as the system's programs do: InitVantor(argv[0], &argc,
// &argv, true) first. It then does what its remaining words ask, printing what
// it sees to stdout:
//
//   state    whether the start finished, the dispositions of SIGHUP and
//            SIGPIPE, whether the failure handler was installed,
//            --silent_init, the start time's length, whether the
//            image-information module ran, the real and effective user and
//            group ids and the working directory
//   again    calls InitVantor a second time
//   check    calls CheckInitVantorIsDone("Thing") after the start
//   flag:<name>  prints the flag's current value
//   hooks    makes a thread block on a held absl::Mutex and sleep with
//            absl::SleepFor, then prints how often abseil's blocking hooks ran
//            and whether the sleeping thread counted as blocked
//
// The environment changes the start:
//   PROBE_CHECK=<kind>   a module initializer of this program calls
//                        CheckInitVantorIsDone(<kind>) twice while the start
//                        runs, printing "probe checked" after each call
//   PROBE_ALLOWLIST=<n>  puts that module in the module and RPC allow-lists
//                        with action <n>
//   FAKE_MLOCKALL=1      mlockall() only prints its flags
//   SHOW_TOOL_LOG=1      prints the start-up tool-log record in text form
//   POST_INIT=1          a post-initialisation callback prints whether the
//                        start counts as finished there

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "absl/flags/flag.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/commandlineflags.h"
#include "base/failure_signal_handler.h"
#include "base/image_info.h"
#include "base/init_vantor.h"
#include "base/init_vantor_flags.h"
#include "base/initializer.h"
#include "base/scheduling.h"
#include "base/syslog_util.h"
#include "compat/absl_adapters/blocking_hooks.h"

namespace {

AllowlistedItem probe_modules[1];
AllowlistedItem probe_rpc[1];

const char* Disposition(int signal) {
  struct sigaction action;
  sigaction(signal, nullptr, &action);
  if (action.sa_handler == SIG_IGN) return "ignored";
  if (action.sa_handler == SIG_DFL) return "default";
  return "handled";
}

bool FailureHandlerInstalled() {
  for (bool installed : base::internal::handle_failure_signal) {
    if (installed) return true;
  }
  return false;
}

void PrintState() {
  char cwd[4096];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) std::strcpy(cwd, "?");
  std::printf(
      "done=%d sighup=%s sigpipe=%s failure_handler=%d silent_init=%d "
      "start_time_length=%zu image_info=%d uid=%d euid=%d gid=%d egid=%d "
      "cwd=%s\n",
      base::InitVantorState::IsDone(), Disposition(SIGHUP),
      Disposition(SIGPIPE), FailureHandlerInstalled(),
      absl::GetFlag(FLAGS_silent_init), GetStartTime().size(),
      util_os_core::SignalSafeInitialLinkerBuildIDs() != nullptr,
      static_cast<int>(getuid()), static_cast<int>(geteuid()),
      static_cast<int>(getgid()), static_cast<int>(getegid()), cwd);
}

// Waits until `counter` reads `value`, yielding meanwhile. After 30 s, a safety
// net against a hook that never counts, it ends the program with a complaint
// instead of hanging it.
void AwaitCount(const std::atomic<int>& counter, int value, const char* what) {
  const absl::Time deadline = absl::Now() + absl::Seconds(30);
  while (counter.load() != value) {
    if (absl::Now() > deadline) {
      std::fprintf(stderr, "hooks: %s never came\n", what);
      std::_Exit(1);
    }
    std::this_thread::yield();
  }
}

void ExerciseHooks() {
  using base::scheduling::internal::GetHookCalls;
  absl::Mutex mu;
  std::atomic<int> blocked{0};
  std::atomic<bool> seen_sleeping{false};
  std::atomic<int> locked{0};
  mu.Lock();
  std::thread waiter([&] {
    absl_adapters::SetThreadBlockedCounter(&blocked);
    mu.Lock();  // Blocks until the main thread sees it blocked.
    mu.Unlock();
    locked.store(1);
    while (!seen_sleeping.load()) absl::SleepFor(absl::Milliseconds(1));
  });
  AwaitCount(blocked, 1, "the block on the held mutex");
  mu.Unlock();
  AwaitCount(locked, 1, "the lock after the unlock");
  // The sleep counts as blocked, as abseil's own sleep does not.
  AwaitCount(blocked, 1, "the block in the sleep");
  seen_sleeping.store(true);
  waiter.join();
  std::printf("hooks sem_wait=%d sem_post=%d sleep_for=%d blocked=%d\n",
              GetHookCalls().sem_wait.load() > 0,
              GetHookCalls().sem_post.load() > 0,
              GetHookCalls().sleep_for.load() > 0, blocked.load());
}

void Probe() {
  const char* kind = std::getenv("PROBE_CHECK");
  if (kind == nullptr) return;
  for (int i = 0; i < 2; ++i) {
    CheckInitVantorIsDone(kind);
    std::printf("probe checked\n");
    std::fflush(stdout);
  }
}

}  // namespace

REGISTER_MODULE_INITIALIZER(init_vantor_program_probe, Probe());

int main(int argc, char** argv) {
  if (const char* action = std::getenv("PROBE_ALLOWLIST")) {
    const int8_t value = static_cast<int8_t>(std::atoi(action));
    probe_modules[0] = {"init_vantor_program_probe", value, false};
    probe_rpc[0] = {"init_vantor_program_probe", value, false};
    base::internal::InitializerAllowlists lists;
    lists.modules = probe_modules;
    lists.module_count = 1;
    lists.rpc = probe_rpc;
    lists.rpc_count = 1;
    base::internal::SetInitializerAllowlistsForTesting(lists);
  }
  if (std::getenv("FAKE_MLOCKALL") != nullptr) {
    base::internal::SetMlockallForTesting(+[](int flags) {
      std::printf("mlockall current=%d future=%d\n", (flags & MCL_CURRENT) != 0,
                  (flags & MCL_FUTURE) != 0);
      return 0;
    });
  }

  if (std::getenv("SHOW_TOOL_LOG") != nullptr) {
    base::internal::SetSyslogOnStartForTesting(+[](const ToolLogProtoMap& map) {
      std::printf("tool-log%s\n", GetToolLogProtoString(map).c_str());
    });
  }
  if (std::getenv("POST_INIT") != nullptr) {
    PhantomDetectionInit::Set(+[] {
      CheckInitVantorIsDone("PostInit");
      std::printf("post-init done=%d\n", base::InitVantorState::IsDone());
    });
  }

  InitVantor(argv[0], &argc, &argv, true);
  std::fflush(stdout);

  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "state") {
      PrintState();
    } else if (word == "again") {
      InitVantor(argv[0], &argc, &argv, true);
    } else if (word == "hooks") {
      ExerciseHooks();
    } else if (word == "check") {
      CheckInitVantorIsDone("Thing");
      std::printf("checked\n");
    } else if (word.rfind("flag:", 0) == 0) {
      std::string value;
      if (GetCommandLineOption(word.substr(5).c_str(), &value)) {
        std::printf("%s=%s\n", word.substr(5).c_str(), value.c_str());
      } else {
        std::printf("%s missing\n", word.substr(5).c_str());
      }
    }
    std::fflush(stdout);
  }
  return 0;
}
