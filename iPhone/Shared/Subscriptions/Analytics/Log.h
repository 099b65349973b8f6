#ifndef IPHONE_SHARED_SUBSCRIPTIONS_ANALYTICS_LOG_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_ANALYTICS_LOG_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Shared/Logging/LogMessage.h"
#include "Shared/Logging/VSPOSLogLogger.h"
#include "absl/functional/function_ref.h"
#include "absl/strings/string_view.h"
#include "iPhone/Shared/Subscriptions/Analytics/FileLogger.h"

namespace analytics {

// The logging entry of the extension host's own code. Every line carries the
// component "VantorLumora" and records this module's own place (its file and
// the function and line of the operation), not the caller's:
//
//   analytics::Log::info([] { return logging::LogMessage("App connected"); });
//
// The message comes as a callback, called only when the line is logged.
class Log {
 public:
  struct Constants {
    static constexpr absl::string_view logComponent = "VantorLumora";
    // The system logger (no filter, default formatter), made on first use.
    static const std::shared_ptr<VSPSystemLogger>& systemLogger();
    // The file logger, made on first use; null when making it failed (which
    // was logged), for the rest of the process.
    static const std::shared_ptr<FileLogger>& fileLogger();
    // A new file logger on every call (each rotates the log files); null after
    // logging the failure.
    static std::shared_ptr<FileLogger> getFileLogger();
  };

  // The source file, functions and lines the lines record.
  static constexpr absl::string_view kSourceFile =
      "iPhone/Shared/Subscriptions/Analytics/Log";
  static constexpr absl::string_view kErrorFunction = "error(_:)";
  static constexpr uint64_t kErrorLine = 63;
  static constexpr absl::string_view kInfoFunction = "info(_:)";
  static constexpr uint64_t kInfoLine = 72;
  static constexpr absl::string_view kAssertFunction = "assert(_:_:)";
  static constexpr uint64_t kAssertLine = 93;

  using MessageFn = absl::FunctionRef<logging::LogMessage()>;

  static void error(MessageFn message);
  static void info(MessageFn message);
  // Logs nothing; the message is never made.
  static void debug(MessageFn message);
  // Logs one error line when the condition is false, and returns either way.
  static void assert_(absl::FunctionRef<bool()> condition, MessageFn message);

  // Sends every structured line to the system log and the current log file,
  // and the logger package's lines into the structured log.
  static void addToLoggingSystem();
  // Clears the log files (a failure is logged).
  static void dumpLogs();
  // The text of both log files; none (after logging why) without a file
  // logger.
  static std::optional<std::string> getLocalLogs();

 private:
  static void Send(VSPLogLevel level, absl::string_view function, uint64_t line,
                   MessageFn message);
};

}  // namespace analytics

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_ANALYTICS_LOG_H_
