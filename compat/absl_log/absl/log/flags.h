// Command-line flags of the logging module. They exist in a program that links
// the flags library (target compat_absl_log_flags); every change of a flag,
// from the command line or in code, takes effect at once, and its default is
// applied when the program starts.
//
//   --minloglevel=N   absl::SetMinLogLevel(N)
//   --v=N             absl::SetGlobalVLogLevel(N)
//   --vmodule=LIST    the per-module verbose levels, "<pattern>=<level>,..."
//
// --logbuflevel, --threaded_logging, --log_backtrace_at and --log_prefix are
// accepted and kept, but change nothing here: messages are written unbuffered,
// on the logging thread, always with their prefix.
//
// The stderr flags (stderrthreshold and its relatives) are not defined here:
// the process runtime defines them with defaults of its own (base/).

#ifndef ABSL_LOG_FLAGS_H_
#define ABSL_LOG_FLAGS_H_

#include <string>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(int, minloglevel);
ABSL_DECLARE_FLAG(int, v);
ABSL_DECLARE_FLAG(std::string, vmodule);
ABSL_DECLARE_FLAG(int, logbuflevel);
ABSL_DECLARE_FLAG(bool, threaded_logging);
ABSL_DECLARE_FLAG(std::string, log_backtrace_at);
ABSL_DECLARE_FLAG(bool, log_prefix);

#endif  // ABSL_LOG_FLAGS_H_
