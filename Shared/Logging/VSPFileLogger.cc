/*
 * A log sink that appends each message as one line to a file. The factory opens the path for
 * appending, creating the file if needed, and hands the descriptor to a handle that closes it. A
 * formatter turns each message into text; by default that is its formatted string, or "(null)".
 * Failed writes are counted, and only the first of a run is reported to the system log.
 */
#include "Shared/Logging/VSPFileLogger.h"

#include <errno.h>
#include <fcntl.h>
#include <syslog.h>

#include <utility>

#include "absl/strings/str_cat.h"
#include "platform/system_log/system_log.h"

std::optional<std::string> VSPFileLoggerFormatter::formattedLogMessage(
    const VSPLogMessage& message) const {
  // A message with no formatted string still writes the line "(null)".
  return message.formattedString().value_or("(null)");
}

std::shared_ptr<VSPFileLogger> VSPFileLogger::fileLoggerForLoggingAtPath(
    const std::string& path, uint16_t mode,
    std::shared_ptr<const VSPLogFilter> filter,
    std::shared_ptr<const VSPLogFormatter> formatter,
    platform::ErrorPtr* error) {
  platform::ErrorPtr failure;
  // An empty path fails with code -1 in the file logger's domain, and open is never called.
  if (path.empty()) {
    failure =
        platform::Error::Create(std::string(VSPFileLoggerErrorDomain), -1);
  } else {
    // O_APPEND puts every write at the end of the file; O_CREAT creates it with `mode` as
    // permissions; O_CLOEXEC keeps the descriptor from children made by exec.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                        static_cast<mode_t>(mode));
    if (fd >= 0) {
      return std::make_shared<VSPFileLogger>(
          std::make_shared<const platform::FileHandle>(fd,
                                                       /*closeOnDealloc=*/true),
          std::move(filter), std::move(formatter));
    }
    // errno is read right after the failed open, before any other call can change it.
    failure = platform::Error::FromErrno(errno);
  }
  // The error out-parameter is optional; nullptr is returned on failure either way.
  if (error != nullptr) *error = std::move(failure);
  return nullptr;
}

std::shared_ptr<VSPFileLogger> VSPFileLogger::fileLoggerForLoggingAtPath(
    const std::string& path, uint16_t mode,
    std::shared_ptr<const VSPLogFilter> filter, platform::ErrorPtr* error) {
  return fileLoggerForLoggingAtPath(
      path, mode, std::move(filter),
      std::make_shared<const VSPFileLoggerFormatter>(), error);
}

VSPFileLogger::VSPFileLogger(
    std::shared_ptr<const platform::FileHandle> fileHandle,
    std::shared_ptr<const VSPLogFilter> filter,
    std::shared_ptr<const VSPLogFormatter> formatter)
    : file_handle_(std::move(fileHandle)),
      filter_(std::move(filter)),
      formatter_(formatter != nullptr
                     ? std::move(formatter)
                     : std::make_shared<const VSPFileLoggerFormatter>()) {}

void VSPFileLogger::logWithMessage(const VSPLogMessage::Ptr& message) {
  if (message == nullptr) return;
  const std::optional<std::string> text =
      formatter_->formattedLogMessage(*message);
  // No text, or empty text, writes nothing, not even the newline.
  if (!text.has_value() || text->empty()) return;
  const platform::ErrorPtr error =
      file_handle_->writeData(absl::StrCat(*text, "\n"));
  if (error == nullptr) {
    // A success ends a run of failures, so the next failure is reported again.
    failing_.store(false, std::memory_order_relaxed);
    return;
  }
  // Counts every failed write, including the ones not reported.
  failed_writes_.fetch_add(1, std::memory_order_relaxed);
  // Reported to the system log, not through the structured log, which would
  // bring the report back here.
  if (!failing_.exchange(true, std::memory_order_relaxed)) {
    // exchange returns the earlier flag, so only the first failure after a success reports: three
    // failures in a row count 3 but log once.
    platform::SystemLog(
        LOG_ERR, absl::StrCat("VSPFileLogger: cannot write to descriptor ",
                              file_handle_->fileDescriptor(), ": ",
                              error->localized_description()));
  }
}
