// The logging macros.
//
//   LOG(INFO) << "connected to " << address;
//   LOG_IF(WARNING, retries > 3) << "slow";
//   // Only when the verbose level of this file is at least 2:
//   VLOG(2) << "packet " << n;
//   // Appends ": <strerror(errno)> [<errno>]":
//   PLOG(ERROR) << "open " << path;
//   // Severity chosen at run time:
//   LOG(LEVEL(severity)) << "...";
//   // Compiled out of the program when NDEBUG is defined:
//   DLOG(INFO) << "...";
//   // At most once every 60 seconds from this call site, across all threads:
//   LOG_EVERY_N_SEC(ERROR, 60) << "...";
//
// Severities: INFO, WARNING, ERROR, FATAL (send, flush every sink, abort),
// QFATAL (same, but exit(1) without a crash), DFATAL (FATAL in debug builds,
// ERROR with NDEBUG). The streamed expressions are evaluated only when the
// message is logged. See globals.h for the minimum level, the stderr threshold
// and the verbose levels, and log_sink_registry.h for sinks.

#ifndef ABSL_LOG_LOG_H_
#define ABSL_LOG_LOG_H_

#include "absl/log/internal/conditions.h"
#include "absl/log/internal/log_every_n_sec.h"
#include "absl/log/internal/log_message.h"
#include "absl/log/vlog_is_on.h"

#define LOG(severity) ABSL_LOG_INTERNAL_LOG_IF_IMPL(_##severity, true)
#define LOG_IF(severity, condition) \
  ABSL_LOG_INTERNAL_LOG_IF_IMPL(_##severity, condition)

#define PLOG(severity) \
  ABSL_LOG_INTERNAL_LOG_IF_IMPL(_##severity, true).WithPerror()
#define PLOG_IF(severity, condition) \
  ABSL_LOG_INTERNAL_LOG_IF_IMPL(_##severity, condition).WithPerror()

// VLOG(n) logs at INFO with verbosity n. `verbose_level` is evaluated once; a
// disabled VLOG costs a load and a compare.
#define VLOG(verbose_level)                                                \
  for (int absl_logging_internal_verbose_level = (verbose_level),          \
           absl_logging_internal_log_loop = 1;                             \
       absl_logging_internal_log_loop; absl_logging_internal_log_loop = 0) \
  ABSL_LOG_INTERNAL_LOG_IF_IMPL(                                           \
      _INFO, VLOG_IS_ON(absl_logging_internal_verbose_level))              \
      .WithVerbosity(absl_logging_internal_verbose_level)

// The first call logs; later calls log only once `n_seconds` have passed since
// the last message of this site. The streamed expressions are evaluated only
// when the message is logged.
#define LOG_EVERY_N_SEC(severity, n_seconds)            \
  for (bool absl_log_internal_every_n_sec_once = true;  \
       absl_log_internal_every_n_sec_once;              \
       absl_log_internal_every_n_sec_once = false)      \
    for (static ::absl::log_internal::LogEveryNSecState \
             absl_log_internal_every_n_sec_state;       \
         absl_log_internal_every_n_sec_once;            \
         absl_log_internal_every_n_sec_once = false)    \
  ABSL_LOG_INTERNAL_LOG_IF_IMPL(                        \
      _##severity, absl_log_internal_every_n_sec_state.ShouldLog(n_seconds))

#ifndef NDEBUG
#define DLOG(severity) LOG(severity)
#define DLOG_IF(severity, condition) LOG_IF(severity, condition)
#define DVLOG(verbose_level) VLOG(verbose_level)
#else
// Still compiled, so the streamed expressions stay valid code, but never run.
#define DLOG(severity) LOG_IF(severity, false)
#define DLOG_IF(severity, condition) LOG_IF(severity, false && (condition))
#define DVLOG(verbose_level) LOG_IF(INFO, false && (verbose_level) > 0)
#endif

#endif  // ABSL_LOG_LOG_H_
