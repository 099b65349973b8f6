/*
 * Defines the logging flags. Changing minloglevel, v or vmodule runs an OnUpdate callback that
 * pushes the new value into the log library's global settings, so a parsed command line takes
 * effect. logbuflevel, threaded_logging, log_backtrace_at and log_prefix are defined without
 * callbacks.
 */
#include "absl/log/flags.h"

#include <string>

#include "absl/base/log_severity.h"
#include "absl/flags/flag.h"
#include "absl/log/globals.h"
#include "absl/log/internal/vlog_config.h"

ABSL_FLAG(int, minloglevel, static_cast<int>(absl::LogSeverityAtLeast::kInfo),
          "Messages logged at a lower level than this don't actually get "
          "logged anywhere")
    .OnUpdate([] {
      // The flag's int becomes a LogSeverityAtLeast by cast; the default is kInfo's value.
      absl::SetMinLogLevel(static_cast<absl::LogSeverityAtLeast>(
          absl::GetFlag(FLAGS_minloglevel)));
    });

ABSL_FLAG(int, v, 0,
          "Show all VLOG(m) messages for m <= this. Overridable by --vmodule.")
    .OnUpdate([] {
      // The global verbosity; per the flag's help, a --vmodule entry that matches a file overrides
      // it.
      absl::log_internal::UpdateGlobalVLogLevel(absl::GetFlag(FLAGS_v));
    });

ABSL_FLAG(std::string, vmodule, "",
          "per-module log verbosity level. Argument is a comma-separated list "
          "of <module name>=<log level>. <module name> is a glob pattern, "
          "matched against the filename base (that is, name ignoring "
          ".cc/.h./-inl.h). A pattern without slashes matches just the file "
          "name portion, otherwise the whole file path (still without "
          ".cc/.h./-inl.h) is matched. ? and * in the glob pattern match any "
          "single or sequence of characters respectively. <log level> "
          "overrides any value given by --v.")
    .OnUpdate([] {
      // The comma-separated list is handed over as one string for the log library to parse.
      absl::log_internal::UpdateVModule(absl::GetFlag(FLAGS_vmodule));
    });

// Accepted so that command lines and flag files naming them parse; this
// stand-in always writes the prefix, logs on the calling thread, does not
// buffer and attaches no stack trace at a chosen line.
ABSL_FLAG(int, logbuflevel, 0,
          "Buffer log messages logged at this level or lower (-1 means don't "
          "buffer; 0 means buffer INFO only; ...)");
ABSL_FLAG(bool, threaded_logging, true,
          "Write log messages from a thread of their own");
ABSL_FLAG(std::string, log_backtrace_at, "",
          "Emit a backtrace when logging at file:linenum.");
ABSL_FLAG(bool, log_prefix, true,
          "Prepend the log prefix to the start of each log line");
