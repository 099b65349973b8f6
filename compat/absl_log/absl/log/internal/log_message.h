// The object behind one LOG / CHECK statement: it collects the streamed text
// and, when the statement ends, sends the message to stderr and the sinks (and
// ends the process for FATAL).

#ifndef ABSL_LOG_INTERNAL_LOG_MESSAGE_H_
#define ABSL_LOG_INTERNAL_LOG_MESSAGE_H_

#include <ios>
#include <memory>
#include <ostream>

#include "absl/base/attributes.h"
#include "absl/base/config.h"
#include "absl/base/log_severity.h"
#include "absl/log/log_entry.h"
#include "absl/log/log_sink.h"
#include "absl/strings/string_view.h"

namespace absl {
ABSL_NAMESPACE_BEGIN

// The severity of LOG(DFATAL): FATAL in debug builds, ERROR when NDEBUG is
// defined.
#ifdef NDEBUG
inline constexpr absl::LogSeverity kLogDebugFatal = absl::LogSeverity::kError;
#else
inline constexpr absl::LogSeverity kLogDebugFatal = absl::LogSeverity::kFatal;
#endif

namespace log_internal {

class LogMessage {
 public:
  // Starts a message; records the time, thread and errno now, before the
  // streamed expressions run.
  LogMessage(const char* file, int line,
             absl::LogSeverity severity) ABSL_ATTRIBUTE_COLD;
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  // Sends the message; for severity FATAL it then ends the process. Restores
  // errno as it was at construction.
  ~LogMessage();

  // Reports the message as coming from `file`:`line` instead of the statement's
  // own location.
  LogMessage& AtLocation(absl::string_view file, int line);
  // Marks the message as a VLOG at `verbose_level`.
  LogMessage& WithVerbosity(int verbose_level);
  // Appends ": <strerror(errno)> [<errno>]" for the errno saved at
  // construction.
  LogMessage& WithPerror();
  // Sends the message to `sink` as well as to the usual destinations. A null
  // sink is ignored.
  LogMessage& ToSinkAlso(absl::LogSink* sink);
  // Sends the message to `sink` instead of stderr and the registered sinks
  // (and to earlier ToSinkAlso / ToSinkOnly sinks). A null sink is ignored.
  LogMessage& ToSinkOnly(absl::LogSink* sink);

  // The macros end in .InternalStream() so that the statement is an lvalue that
  // << applies to.
  LogMessage& InternalStream() { return *this; }

  template <typename T>
  LogMessage& operator<<(const T& value) {
    *stream_ << value;
    return *this;
  }
  LogMessage& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    *stream_ << manipulator;
    return *this;
  }
  LogMessage& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
    *stream_ << manipulator;
    return *this;
  }

 protected:
  // Sends the message to stderr and the sinks unless it is below the minimum
  // log level; for FATAL, then flushes every sink. Runs at most once per
  // message.
  void Flush();

  // End the process after a FATAL message: abort() (SIGABRT, so crash handlers
  // and core dumps see it) after setting SetSuppressSigabortTrace(), since the
  // message carried its stack trace; or for the quiet variants _exit(1).
  [[noreturn]] static void FailWithoutStackTrace();
  [[noreturn]] static void FailQuietly();

  // Marks a QFATAL message: it carries no stack trace.
  void SetFailQuietly();

  // Appends to the message text; failed checks start theirs with "Check
  // failed: <condition> " this way.
  void AppendText(absl::string_view text);

 private:
  struct Data;
  std::unique_ptr<Data> data_;
  std::ostream* stream_;  // Lives in *data_.
};

// LOG(FATAL) and failed CHECKs. Its destructor never returns, which the
// compiler knows, so a function that ends in LOG(FATAL) needs no return
// statement.
class LogMessageFatal final : public LogMessage {
 public:
  LogMessageFatal(const char* file, int line) ABSL_ATTRIBUTE_COLD;
  // A failed check: the text starts with "Check failed: <failure_message> ".
  LogMessageFatal(const char* file, int line,
                  absl::string_view failure_message) ABSL_ATTRIBUTE_COLD;
  [[noreturn]] ~LogMessageFatal();
};

// LOG(QFATAL) and failed QCHECKs: like FATAL but the process exits with status
// 1 instead of aborting, for errors that are the user's (bad flags, bad
// configuration) rather than the program's.
class LogMessageQuietlyFatal final : public LogMessage {
 public:
  LogMessageQuietlyFatal(const char* file, int line) ABSL_ATTRIBUTE_COLD;
  LogMessageQuietlyFatal(const char* file, int line,
                         absl::string_view failure_message) ABSL_ATTRIBUTE_COLD;
  [[noreturn]] ~LogMessageQuietlyFatal();
};

// Swallows what is streamed into it: the body of statements that are compiled
// but never run (DCHECK_EQ and DCHECK_OK under NDEBUG).
class NullStream {
 public:
  NullStream& InternalStream() { return *this; }
  template <typename T>
  NullStream& operator<<(const T&) {
    return *this;
  }
  NullStream& operator<<(std::ostream& (*)(std::ostream&)) { return *this; }
  NullStream& operator<<(std::ios_base& (*)(std::ios_base&)) { return *this; }
};

// Turns "LogMessage& << ..." into a void expression so it can be the second
// operand of ?: in the macros. && binds looser than << and tighter than ?:.
class Voidify final {
 public:
  template <typename T>
  void operator&&(const T&) const&& {}
};

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl

// Called once, for the first FATAL (or QFATAL) message of the process, after
// its text is formatted and before it is sent anywhere. The default does
// nothing; a program replaces it by defining the function (the process runtime
// keeps the message to print it again after a crash report).
extern "C" ABSL_ATTRIBUTE_WEAK void ABSL_INTERNAL_C_SYMBOL(
    AbslInternalOnFatalLogMessage)(const absl::LogEntry&);

#endif  // ABSL_LOG_INTERNAL_LOG_MESSAGE_H_
