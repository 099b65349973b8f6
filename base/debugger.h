// Starting an outside debugger against this process and waiting until it is
// attached: at start-up (after flag parsing) and from the failure handler.
//
// The command is --debugger_command, run by /bin/sh -c after the expansion of
// %f (the executable), %p (the process id), %w (the invoker) and %%. For the
// failure handler alone, an empty flag falls back on $VANTOR_DEBUG_ON_FAILURE.
// A command holding "INVOKE_DEBUGGER_WAIT_FOR_ATTACH=0" is not waited for.

#ifndef BASE_DEBUGGER_H_
#define BASE_DEBUGGER_H_

#include <string>

#include "absl/flags/declare.h"
#include "absl/strings/string_view.h"

ABSL_DECLARE_FLAG(std::string, debugger_command);

// Runs the debugger command, if there is one. `invoker_name` must not be null;
// the failure handler passes kFailureSignalHandlerName (compared by address).
extern "C" void InvokeDebugger(const char* invoker_name);

// Forks a child that runs `command` and waits for it as described above.
void InvokeDebuggerWithCommand(const char* invoker_name, const char* command);

// Expands the tokens of the NUL-terminated command in `command` (1024 bytes)
// in place. False, with a message on stderr, for an unknown token, a trailing
// '%' or a result that does not fit.
bool ExpandTokens(char command[1024], const char* pid, const char* invoker);

namespace base {
namespace internal {

// The name of the variable the cluster manager sets in its tasks' environment.
inline constexpr char kClusterTaskEnvironmentVariable[] = "VANTOR_CLUSTER_TASK";

// Whether every blank-separated piece of `command` is an allowed token of the
// debugging agent or one of its options as name=value.
bool DebuggerCommandFollowsAllowedPattern(absl::string_view command);

// The parent's waits, replaceable by tests: stopping itself for the debugger
// (standard input not a terminal), the 100 ms poll and the 60 s re-attach
// sleep.
struct DebuggerWaits {
  void (*stop_self)();
  void (*sleep_milliseconds)(int milliseconds);
  void (*sleep_seconds)(int seconds);
};
void SetDebuggerWaitsForTesting(const DebuggerWaits& waits);

}  // namespace internal
}  // namespace base

#endif  // BASE_DEBUGGER_H_
