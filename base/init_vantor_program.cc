// A program that starts as the system's programs do: InitVantor(argv[0], &argc,
// &argv, true) first. It then does what its remaining words ask, printing what
// it sees to stdout:
//
//   state    whether the start finished, the dispositions of SIGHUP, SIGPIPE
//            and SIGSEGV, --silent_init, the start time's length, whether the
//            image-information module ran, the real and effective user and
//            group ids and the working directory
//   again    calls InitVantor a second time
//   check    calls CheckInitVantorIsDone("Thing") after the start
//   flag:<name>  prints the flag's current value
//
// The environment changes the start:
//   PROBE_CHECK=<kind>   a module initializer of this program calls
//                        CheckInitVantorIsDone(<kind>) twice while the start
//                        runs, printing "probe checked" after each call
//   PROBE_ALLOWLIST=<n>  puts that module in the module and RPC allow-lists
//                        with action <n>
//   FAKE_MLOCKALL=1      mlockall() only prints its flags

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "absl/flags/flag.h"
#include "base/commandlineflags.h"
#include "base/image_info.h"
#include "base/init_vantor.h"
#include "base/init_vantor_flags.h"
#include "base/initializer.h"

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

void PrintState() {
  char cwd[4096];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) std::strcpy(cwd, "?");
  std::printf(
      "done=%d sighup=%s sigpipe=%s sigsegv=%s silent_init=%d "
      "start_time_length=%zu image_info=%d uid=%d euid=%d gid=%d egid=%d "
      "cwd=%s\n",
      base::InitVantorState::IsDone(), Disposition(SIGHUP),
      Disposition(SIGPIPE), Disposition(SIGSEGV),
      absl::GetFlag(FLAGS_silent_init), GetStartTime().size(),
      util_os_core::SignalSafeInitialLinkerBuildIDs() != nullptr,
      static_cast<int>(getuid()), static_cast<int>(geteuid()),
      static_cast<int>(getgid()), static_cast<int>(getegid()), cwd);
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
      std::printf("mlockall current=%d future=%d\n",
                  (flags & MCL_CURRENT) != 0, (flags & MCL_FUTURE) != 0);
      return 0;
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
