// The process start: InitVantor parses the command-line flags, sets up
// logging, applies the priority, root directory, group, user and memory-lock
// settings, writes the start-up banner, installs the signal handlers, applies
// the resource limits, runs the initializers of type "module" and marks the
// process started. The program's entry calls it once, first:
//
//   int main(int argc, char** argv) {
//     InitVantor(argv[0], &argc, &argv, true);
//     ...
//
// A second call ends the process.

#ifndef BASE_INIT_VANTOR_H_
#define BASE_INIT_VANTOR_H_

#include <string>

#include "base/commandlineflags.h"

DECLARE_LEGACY_FLAG_string(uid);
DECLARE_LEGACY_FLAG_string(gid);
DECLARE_LEGACY_FLAG_int32(nice_priority_level);
DECLARE_LEGACY_FLAG_bool(syslog_on_start);
DECLARE_LEGACY_FLAG_string(data_version);
DECLARE_LEGACY_FLAG_int32(temp_bad_calls_before_init_vantor_returns_action);
DECLARE_LEGACY_FLAG_int32(
    temp_grandfathered_bad_calls_before_init_vantor_returns_action);

// `usage` becomes the program's usage message when not empty; with
// `remove_flags` the recognised flags leave argc/argv.
void InitVantor(const char* usage, int* argc, char*** argv, bool remove_flags);
// The same without the root-directory, group and user switch.
void InitVantorExceptChangeRootAndUser(const char* usage, int* argc,
                                       char*** argv, bool remove_flags);

// The start time in ctime's 24-character form, without the newline.
std::string GetStartTime();

// Reports a call of `what` made before the process start has finished, as the
// temp_*bad_calls_before_init_vantor_returns_action flags say: ignored, logged
// at INFO or ERROR, or fatal.
void CheckInitVantorIsDone(const char* what);
void AssertInitVantorIsDone();

class PhantomDetectionInit {
 public:
  // The function called right after the process start has finished; set at
  // most once, never null.
  static void Set(void (*callback)());
};

// Hook that another loaded image may replace; does nothing here.
void RegisterCpuProfiler();

namespace base {

class InitVantorState {
 public:
  static bool IsDone();
  static void Wait();
};

// The working directory; false (and `out` untouched) when it cannot be read.
bool GetCurrentWorkingDirectory(std::string* out);

namespace internal {

bool IsValidMlockStyle(const std::string& style);

// What the process start calls to lock all memory (mlockall(2)).
using MlockallFunction = int (*)(int flags);
void SetMlockallForTesting(MlockallFunction function);

}  // namespace internal
}  // namespace base

#endif  // BASE_INIT_VANTOR_H_
