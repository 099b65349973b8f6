#include "base/commandlineflags_parse.h"

#include <atomic>
#include <set>
#include <vector>

#include "absl/flags/parse.h"
#include "base/argv.h"
#include "base/commandlineflags_usage.h"
#include "compat/absl_adapters/flags.h"

namespace {

ABSL_CONST_INIT std::atomic<bool> ignore_undefined_flags{false};

// Rearranges the caller's arguments after a parse that returned `positional`
// (argv[0] first); see the header.
uint32_t Rearrange(int* argc, char*** argv, bool remove_flags,
                   const std::vector<char*>& positional) {
  const int count = static_cast<int>(positional.size());
  char** args = *argv;
  if (remove_flags) {
    // The strings stay where they are; only pointers move, into the last
    // slots of the caller's array.
    const int first = *argc - count;
    for (int i = 0; i < count; ++i) args[first + i] = positional[i];
    *argv = args + first;
    *argc = count;
    return 1;
  }
  // By pointer identity: a flag's value may be spelled like a positional one.
  const std::set<char*> is_positional(positional.begin(), positional.end());
  const std::vector<char*> original(args, args + *argc);
  int next = 1;
  for (char* arg : original) {
    if (is_positional.count(arg) == 0) args[next++] = arg;
  }
  const int first_positional = next;
  for (int i = 1; i < count; ++i) args[next++] = positional[i];
  *argc = next;
  return static_cast<uint32_t>(first_positional);
}

}  // namespace

uint32_t ParseCommandLineFlags(int* argc, char*** argv, bool remove_flags) {
  return ParseCommandLineFlagsInternal(argc, argv, remove_flags, true);
}

uint32_t ParseCommandLineNonHelpFlags(int* argc, char*** argv,
                                      bool remove_flags) {
  return ParseCommandLineFlagsInternal(argc, argv, remove_flags, false);
}

uint32_t ParseCommandLineFlagsInternal(int* argc, char*** argv,
                                       bool remove_flags, bool handle_help) {
  InstallFlagsUsageConfig();
  base::SetArgv(*argc, *argv);
  const std::vector<char*> positional = absl_adapters::ParseCommandLine(
      *argc, *argv, handle_help, base::internal::IgnoringUndefinedFlags());
  return Rearrange(argc, argv, remove_flags, positional);
}

void IgnoreUndefinedCommandLineFlags() {
  ignore_undefined_flags.store(true, std::memory_order_release);
}

namespace base {

void ParseCommandLine(int* argc, char*** argv) {
  InstallFlagsUsageConfig();
  SetArgv(*argc, *argv);
  const std::vector<char*> positional = absl::ParseCommandLine(*argc, *argv);
  Rearrange(argc, argv, true, positional);
}

namespace internal {

bool IgnoringUndefinedFlags() {
  return ignore_undefined_flags.load(std::memory_order_acquire);
}

}  // namespace internal
}  // namespace base
