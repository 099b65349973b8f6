#ifndef SHARED_LOGGING_VSPFILELOGGER_H_
#define SHARED_LOGGING_VSPFILELOGGER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Shared/Logging/VSPLogger.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"
#include "platform/foundation/file_handle.h"

// The domain of the file logger's own error (an empty path, code -1).
inline constexpr absl::string_view VSPFileLoggerErrorDomain = "VSPFileLogger";

// The message's text unchanged; "(null)" for a message without text.
class VSPFileLoggerFormatter final : public VSPLogFormatter {
 public:
  std::optional<std::string> formattedLogMessage(
      const VSPLogMessage& message) const override;
};

// Appends one line per message to an open file: the formatter's text and a
// line break, in one write on a descriptor opened for appending, so lines of
// concurrent loggers land whole at the end of the file. Takes no lock. A
// failed write loses that line, never the process: the first failure after a
// success is reported to the system log, and writes go on being tried.
class VSPFileLogger final : public VSPSyncLogger {
 public:
  // fileLoggerForLoggingAtPath:mode:filter:formatter:error: opens `path` for
  // appending (made with `mode` when missing). An empty path fails with
  // VSPFileLoggerErrorDomain code -1 and makes no file; a failed open fails
  // with the system's error (kPosixErrorDomain). On failure the error goes to
  // `*error` when given, and the result is null.
  static std::shared_ptr<VSPFileLogger> fileLoggerForLoggingAtPath(
      const std::string& path, uint16_t mode,
      std::shared_ptr<const VSPLogFilter> filter,
      std::shared_ptr<const VSPLogFormatter> formatter,
      platform::ErrorPtr* error);
  // fileLoggerForLoggingAtPath:mode:filter:error: with a
  // VSPFileLoggerFormatter.
  static std::shared_ptr<VSPFileLogger> fileLoggerForLoggingAtPath(
      const std::string& path, uint16_t mode,
      std::shared_ptr<const VSPLogFilter> filter, platform::ErrorPtr* error);

  // initWithFileHandle:filter:formatter: (a null formatter is a
  // VSPFileLoggerFormatter, as for initWithFileHandle:filter:).
  VSPFileLogger(std::shared_ptr<const platform::FileHandle> fileHandle,
                std::shared_ptr<const VSPLogFilter> filter,
                std::shared_ptr<const VSPLogFormatter> formatter = nullptr);

  void logWithMessage(const VSPLogMessage::Ptr& message) override;
  std::shared_ptr<const VSPLogFilter> filter() const override {
    return filter_;
  }
  const std::shared_ptr<const VSPLogFormatter>& formatter() const {
    return formatter_;
  }
  const std::shared_ptr<const platform::FileHandle>& fileHandle() const {
    return file_handle_;
  }
  // How many lines could not be written.
  uint64_t failedWriteCount() const { return failed_writes_; }

 private:
  const std::shared_ptr<const platform::FileHandle> file_handle_;
  const std::shared_ptr<const VSPLogFilter> filter_;
  const std::shared_ptr<const VSPLogFormatter> formatter_;
  std::atomic<uint64_t> failed_writes_{0};
  std::atomic<bool> failing_{false};
};

#endif  // SHARED_LOGGING_VSPFILELOGGER_H_
