// The condition part of the logging macros.
//
// ABSL_LOG_INTERNAL_CONDITION<severity>(condition) expands to the start of an
// expression statement that evaluates the message (whatever follows) only when
// `condition` holds. It is a single statement, safe in an unbraced if/else.

#ifndef ABSL_LOG_INTERNAL_CONDITIONS_H_
#define ABSL_LOG_INTERNAL_CONDITIONS_H_

#include "absl/base/log_severity.h"
#include "absl/log/internal/log_message.h"

// `switch (0) case 0: default:` makes the expansion one statement that swallows
// a following `else` correctly.
#define ABSL_LOG_INTERNAL_CONDITION(condition) \
  switch (0)                                   \
  case 0:                                      \
  default:                                     \
    !(condition) ? (void)0 : ::absl::log_internal::Voidify()&&

#define ABSL_LOG_INTERNAL_CONDITION_INFO(condition) \
  ABSL_LOG_INTERNAL_CONDITION(condition)
#define ABSL_LOG_INTERNAL_CONDITION_WARNING(condition) \
  ABSL_LOG_INTERNAL_CONDITION(condition)
#define ABSL_LOG_INTERNAL_CONDITION_ERROR(condition) \
  ABSL_LOG_INTERNAL_CONDITION(condition)
#define ABSL_LOG_INTERNAL_CONDITION_FATAL(condition) \
  ABSL_LOG_INTERNAL_CONDITION(condition)
#define ABSL_LOG_INTERNAL_CONDITION_QFATAL(condition) \
  ABSL_LOG_INTERNAL_CONDITION(condition)
#define ABSL_LOG_INTERNAL_CONDITION_DFATAL(condition) \
  ABSL_LOG_INTERNAL_CONDITION(condition)

// LOG(LEVEL(expr)): the severity is computed once, normalised into the four
// levels, and named for the message.
#define ABSL_LOG_INTERNAL_CONDITION_LEVEL(severity)                            \
  for (int absl_log_internal_severity_loop = 1;                                \
       absl_log_internal_severity_loop; absl_log_internal_severity_loop = 0)   \
    for (const ::absl::LogSeverity absl_log_internal_severity =                \
             ::absl::NormalizeLogSeverity(severity);                           \
         absl_log_internal_severity_loop; absl_log_internal_severity_loop = 0) \
  ABSL_LOG_INTERNAL_CONDITION

// The message object of each severity.
#define ABSL_LOGGING_INTERNAL_LOG_INFO                 \
  ::absl::log_internal::LogMessage(__FILE__, __LINE__, \
                                   ::absl::LogSeverity::kInfo)
#define ABSL_LOGGING_INTERNAL_LOG_WARNING              \
  ::absl::log_internal::LogMessage(__FILE__, __LINE__, \
                                   ::absl::LogSeverity::kWarning)
#define ABSL_LOGGING_INTERNAL_LOG_ERROR                \
  ::absl::log_internal::LogMessage(__FILE__, __LINE__, \
                                   ::absl::LogSeverity::kError)
#define ABSL_LOGGING_INTERNAL_LOG_FATAL \
  ::absl::log_internal::LogMessageFatal(__FILE__, __LINE__)
#define ABSL_LOGGING_INTERNAL_LOG_QFATAL \
  ::absl::log_internal::LogMessageQuietlyFatal(__FILE__, __LINE__)
#define ABSL_LOGGING_INTERNAL_LOG_DFATAL \
  ::absl::log_internal::LogMessage(__FILE__, __LINE__, ::absl::kLogDebugFatal)
#define ABSL_LOGGING_INTERNAL_LOG_LEVEL(severity)      \
  ::absl::log_internal::LogMessage(__FILE__, __LINE__, \
                                   absl_log_internal_severity)

// `severity` arrives as _INFO, _WARNING, ..., or _LEVEL(expr).
#define ABSL_LOG_INTERNAL_LOG_IF_IMPL(severity, condition) \
  ABSL_LOG_INTERNAL_CONDITION##severity(condition)         \
      ABSL_LOGGING_INTERNAL_LOG##severity.InternalStream()

#endif  // ABSL_LOG_INTERNAL_CONDITIONS_H_
