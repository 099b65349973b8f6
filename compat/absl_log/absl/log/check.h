// Run-time assertions that end the process when they fail.
//
//   CHECK(ptr != nullptr) << "no config";
//       // "Check failed: ptr != nullptr no config"
//   CHECK_EQ(a, b);
//       // "Check failed: a == b (1 vs. 2) "
//   CHECK_OK(status);
//       // "Check failed: status is OK (NOT_FOUND: ...) "
//
// A failed CHECK logs at FATAL: the message reaches stderr and every sink, the
// sinks are flushed, then the process aborts. QCHECK* exit with status 1
// instead (for the user's errors, not the program's). PCHECK appends errno's
// text. DCHECK* are CHECK* in debug builds; with NDEBUG their operands are
// compiled but not evaluated. The operands of CHECK_op are evaluated exactly
// once.

#ifndef ABSL_LOG_CHECK_H_
#define ABSL_LOG_CHECK_H_

#include <string>
#include <utility>

#include "absl/base/optimization.h"
#include "absl/log/internal/check_op.h"
#include "absl/log/internal/conditions.h"
#include "absl/log/internal/log_message.h"

#define ABSL_LOG_INTERNAL_CHECK_IMPL(message_class, condition, condition_text) \
  ABSL_LOG_INTERNAL_CONDITION(ABSL_PREDICT_FALSE(!(condition)))                \
  ::absl::log_internal::message_class(__FILE__, __LINE__, condition_text)      \
      .InternalStream()

// The operands are compared by name##Impl, which returns the failure text (or
// null) so the loop body, which never returns, runs only on failure.
#define ABSL_LOG_INTERNAL_CHECK_OP(message_class, name, op, val1, val2)   \
  while (::std::string* absl_log_internal_check_op_result =               \
             ::absl::log_internal::name##Impl(                            \
                 ::absl::log_internal::GetReferenceableValue(val1),       \
                 ::absl::log_internal::GetReferenceableValue(val2),       \
                 #val1 " " #op " " #val2))                                \
  ::absl::log_internal::message_class(__FILE__, __LINE__,                 \
                                      *absl_log_internal_check_op_result) \
      .InternalStream()

// The status (or the StatusOr's status) stays alive through the whole loop
// condition, which is one full expression.
#define ABSL_LOG_INTERNAL_CHECK_OK(message_class, val, val_text)               \
  for (::std::pair<const ::absl::Status*, ::std::string*>                      \
           absl_log_internal_check_ok_goo;                                     \
       absl_log_internal_check_ok_goo.first =                                  \
           ::absl::log_internal::AsStatus(val),                                \
       absl_log_internal_check_ok_goo.second =                                 \
           ABSL_PREDICT_TRUE(absl_log_internal_check_ok_goo.first->ok())       \
               ? nullptr                                                       \
               : ::absl::log_internal::MakeCheckOkFailString(                  \
                     absl_log_internal_check_ok_goo.first, val_text " is OK"), \
       !ABSL_PREDICT_TRUE(absl_log_internal_check_ok_goo.first->ok());)        \
  ::absl::log_internal::message_class(__FILE__, __LINE__,                      \
                                      *absl_log_internal_check_ok_goo.second)  \
      .InternalStream()

// Compiled, never run: keeps the operands valid code under NDEBUG.
#define ABSL_LOG_INTERNAL_DCHECK_NOP(val1, val2)   \
  while (false && ((void)(val1), (void)(val2), 0)) \
  ::absl::log_internal::NullStream().InternalStream()

#define CHECK(condition) \
  ABSL_LOG_INTERNAL_CHECK_IMPL(LogMessageFatal, (condition), #condition)
#define QCHECK(condition) \
  ABSL_LOG_INTERNAL_CHECK_IMPL(LogMessageQuietlyFatal, (condition), #condition)
#define PCHECK(condition) CHECK(condition).WithPerror()

#define CHECK_EQ(val1, val2) \
  ABSL_LOG_INTERNAL_CHECK_OP(LogMessageFatal, Check_EQ, ==, val1, val2)
#define CHECK_NE(val1, val2) \
  ABSL_LOG_INTERNAL_CHECK_OP(LogMessageFatal, Check_NE, !=, val1, val2)
#define CHECK_LT(val1, val2) \
  ABSL_LOG_INTERNAL_CHECK_OP(LogMessageFatal, Check_LT, <, val1, val2)
#define CHECK_LE(val1, val2) \
  ABSL_LOG_INTERNAL_CHECK_OP(LogMessageFatal, Check_LE, <=, val1, val2)
#define CHECK_GT(val1, val2) \
  ABSL_LOG_INTERNAL_CHECK_OP(LogMessageFatal, Check_GT, >, val1, val2)
#define CHECK_GE(val1, val2) \
  ABSL_LOG_INTERNAL_CHECK_OP(LogMessageFatal, Check_GE, >=, val1, val2)
#define QCHECK_EQ(val1, val2) \
  ABSL_LOG_INTERNAL_CHECK_OP(LogMessageQuietlyFatal, Check_EQ, ==, val1, val2)
#define QCHECK_NE(val1, val2) \
  ABSL_LOG_INTERNAL_CHECK_OP(LogMessageQuietlyFatal, Check_NE, !=, val1, val2)
#define QCHECK_LT(val1, val2) \
  ABSL_LOG_INTERNAL_CHECK_OP(LogMessageQuietlyFatal, Check_LT, <, val1, val2)
#define QCHECK_LE(val1, val2) \
  ABSL_LOG_INTERNAL_CHECK_OP(LogMessageQuietlyFatal, Check_LE, <=, val1, val2)
#define QCHECK_GT(val1, val2) \
  ABSL_LOG_INTERNAL_CHECK_OP(LogMessageQuietlyFatal, Check_GT, >, val1, val2)
#define QCHECK_GE(val1, val2) \
  ABSL_LOG_INTERNAL_CHECK_OP(LogMessageQuietlyFatal, Check_GE, >=, val1, val2)

#define CHECK_OK(status) \
  ABSL_LOG_INTERNAL_CHECK_OK(LogMessageFatal, status, #status)
#define QCHECK_OK(status) \
  ABSL_LOG_INTERNAL_CHECK_OK(LogMessageQuietlyFatal, status, #status)

#ifndef NDEBUG
#define DCHECK(condition) CHECK(condition)
#define DCHECK_EQ(val1, val2) CHECK_EQ(val1, val2)
#define DCHECK_NE(val1, val2) CHECK_NE(val1, val2)
#define DCHECK_LT(val1, val2) CHECK_LT(val1, val2)
#define DCHECK_LE(val1, val2) CHECK_LE(val1, val2)
#define DCHECK_GT(val1, val2) CHECK_GT(val1, val2)
#define DCHECK_GE(val1, val2) CHECK_GE(val1, val2)
#define DCHECK_OK(status) CHECK_OK(status)
#else
#define DCHECK(condition) \
  ABSL_LOG_INTERNAL_CHECK_IMPL(LogMessageFatal, true || (condition), "true")
#define DCHECK_EQ(val1, val2) ABSL_LOG_INTERNAL_DCHECK_NOP(val1, val2)
#define DCHECK_NE(val1, val2) ABSL_LOG_INTERNAL_DCHECK_NOP(val1, val2)
#define DCHECK_LT(val1, val2) ABSL_LOG_INTERNAL_DCHECK_NOP(val1, val2)
#define DCHECK_LE(val1, val2) ABSL_LOG_INTERNAL_DCHECK_NOP(val1, val2)
#define DCHECK_GT(val1, val2) ABSL_LOG_INTERNAL_DCHECK_NOP(val1, val2)
#define DCHECK_GE(val1, val2) ABSL_LOG_INTERNAL_DCHECK_NOP(val1, val2)
#define DCHECK_OK(status) ABSL_LOG_INTERNAL_DCHECK_NOP(status, 0)
#endif

#endif  // ABSL_LOG_CHECK_H_
