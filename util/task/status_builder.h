// A status on its way out of a function: it remembers where the error is
// returned, lets text be joined to the message, optionally logs the status, and
// converts back to an absl::Status.
//
//   if (!status.ok()) return util::StatusBuilder(std::move(status)) << "while reading " << path;
//   return util::NotFoundErrorBuilder() << "no such key: " << key;
//   return util::StatusBuilder(std::move(status)).LogEveryN(absl::LogSeverity::kWarning, 100);
//
// An OK status makes an empty builder: nothing is joined, logged or allocated.
// A builder belongs to one thread and is converted once; after the consuming
// conversion it reads as OK.

#ifndef UTIL_TASK_STATUS_BUILDER_H_
#define UTIL_TASK_STATUS_BUILDER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "absl/base/log_severity.h"
#include "absl/log/log_sink.h"
#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "strings/ostringstream.h"
#include "util/task/source_location.h"

namespace util {

class StatusBuilder {
 public:
  // How streamed text joins the status's message: "<old>; <text>",
  // "<old><text>" or "<text><old>".
  enum class MessageJoinStyle { kAnnotate = 0, kAppend = 1, kPrepend = 2 };

  StatusBuilder();
  explicit StatusBuilder(const absl::Status& status,
                         SourceLocation location = SourceLocation::current());
  explicit StatusBuilder(absl::Status&& status,
                         SourceLocation location = SourceLocation::current());
  StatusBuilder(const StatusBuilder& other);
  StatusBuilder& operator=(const StatusBuilder& other);
  StatusBuilder(StatusBuilder&&) noexcept;
  StatusBuilder& operator=(StatusBuilder&&) noexcept;
  ~StatusBuilder();

  // Appends to the text that the conversion joins to the message; nothing for
  // an OK builder.
  template <typename T>
  StatusBuilder& operator<<(const T& value) & {
    if (rep_ != nullptr) Stream() << value;
    return *this;
  }
  template <typename T>
  StatusBuilder&& operator<<(const T& value) && {
    return std::move(*this << value);
  }

  // Options. Each chooses how the conversion logs, or how it joins text, and
  // returns the builder. Log at `severity` every time.
  StatusBuilder& Log(absl::LogSeverity severity) &;
  StatusBuilder&& Log(absl::LogSeverity severity) && {
    return std::move(Log(severity));
  }
  // Log at `severity` on the 1st, (n+1)-th, (2n+1)-th... conversion at this
  // builder's file and line.
  StatusBuilder& LogEveryN(absl::LogSeverity severity, uint32_t n) &;
  StatusBuilder&& LogEveryN(absl::LogSeverity severity, uint32_t n) && {
    return std::move(LogEveryN(severity, n));
  }
  // Log at `severity`, then not again at this file and line until `period` has
  // passed.
  StatusBuilder& LogEvery(absl::LogSeverity severity, absl::Duration period) &;
  StatusBuilder&& LogEvery(absl::LogSeverity severity,
                           absl::Duration period) && {
    return std::move(LogEvery(severity, period));
  }
  // Log at info when verbose level `level` is on for this builder's file (--v,
  // --vmodule).
  StatusBuilder& VLog(int level) &;
  StatusBuilder&& VLog(int level) && { return std::move(VLog(level)); }
  // The log severity as a raw number: below 0 logs as info, 4 and above as
  // error.
  StatusBuilder& LogAtRawSeverity(int severity) &;
  StatusBuilder&& LogAtRawSeverity(int severity) && {
    return std::move(LogAtRawSeverity(severity));
  }
  // Follow the logged text with the current stack trace.
  StatusBuilder& EmitStackTrace() &;
  StatusBuilder&& EmitStackTrace() && { return std::move(EmitStackTrace()); }
  // Send the log line to `sink` (not owned), and to the normal log output too
  // when `also_send` is set.
  StatusBuilder& ToSink(absl::LogSink* sink, bool also_send = true) &;
  StatusBuilder&& ToSink(absl::LogSink* sink, bool also_send = true) && {
    return std::move(ToSink(sink, also_send));
  }
  StatusBuilder& SetJoinStyle(MessageJoinStyle style) &;
  StatusBuilder&& SetJoinStyle(MessageJoinStyle style) && {
    return std::move(SetJoinStyle(style));
  }

  bool ok() const { return rep_ == nullptr; }

  // The joined status, logged as chosen; consumes the builder.
  operator absl::Status() &&;  // NOLINT: converts implicitly on return, by
                               // design.
  // The same on a copy: the builder is left as it was, and the conversion still
  // logs.
  operator absl::Status() const&;  // NOLINT

  // `text` joined to the message of `status` in `style`; empty text changes
  // nothing.
  static absl::Status JoinMessageToStatus(absl::Status status,
                                          absl::string_view text,
                                          MessageJoinStyle style);

  // Logs `status` as the builder's options say (nothing without them).
  void ConditionallyLog(const absl::Status& status) const;

  // The text form (util::StatusToString) of what a conversion would give,
  // without logging; "OK" when empty.
  std::string ToString() const;

  SourceLocation source_location() const { return location_; }

 private:
  struct Rep;

  std::ostream& Stream();
  absl::Status CreateStatusAndConditionallyLog() &&;

  SourceLocation location_;
  std::unique_ptr<Rep> rep_;  // Null exactly when the status is OK.
};

std::ostream& operator<<(std::ostream& os, const StatusBuilder& builder);
std::ostream& operator<<(std::ostream& os, StatusBuilder&& builder);

// A builder over a fresh error of one code with an empty message, at the
// caller's location.
StatusBuilder AbortedErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder AlreadyExistsErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder CancelledErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder DataLossErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder DeadlineExceededErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder FailedPreconditionErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder InternalErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder InvalidArgumentErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder NotFoundErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder OutOfRangeErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder PermissionDeniedErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder ResourceExhaustedErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder UnauthenticatedErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder UnavailableErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder UnimplementedErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder UnknownErrorBuilder(
    SourceLocation location = SourceLocation::current());

}  // namespace util

#endif  // UTIL_TASK_STATUS_BUILDER_H_
