/*
 * Implements the Log entry. Each operation builds its message only when called, stamps it with
 * this module's fixed file, function and line and its component, and passes it to the structured
 * logger. addToLoggingSystem registers a once-made system logger and a once-made file logger with
 * the shared multiplexer. The file logger is made on the first call to Constants::fileLogger(); if
 * that fails, the failure is logged and the null result is kept for the process. dumpLogs then
 * does nothing and getLocalLogs logs why it has no text.
 */
#include "iPhone/Shared/Subscriptions/Analytics/Log.h"

#include <utility>

#include "Shared/Logging/LogMetadata.h"
#include "Shared/Logging/Logger.h"
#include "Shared/Logging/VSPCurrentDispatchQueueLabel.h"
#include "Shared/Logging/VSPLogMultiplexer.h"
#include "Shared/Logging/VSPLoggingReroutingLogger.h"
#include "platform/foundation/thread.h"

namespace analytics {
namespace {

// "<prefix><error>." with the error unclassified.
logging::LogMessage ErrorMessage(logging::StaticText prefix,
                                 const platform::ErrorPtr& error) {
  // The two sizes match what follows: the literal characters (the prefix plus ".") and one
  // interpolated value, the error.
  logging::LogStringInterpolation text(
      static_cast<int>(prefix.view().size()) + 1, 1);
  text.appendLiteral(prefix);
  text.appendInterpolation(error);
  text.appendLiteral(".");
  return logging::LogMessage(std::move(text));
}

// Returns null after logging the creation error through Log::error.
std::shared_ptr<FileLogger> MakeFileLogger() {
  platform::ErrorPtr error;
  std::shared_ptr<FileLogger> logger = FileLogger::Create(&error);
  if (logger == nullptr) {
    Log::error(
        [&] { return ErrorMessage("Unable to create file logger: ", error); });
  }
  return logger;
}

}  // namespace

const std::shared_ptr<VSPSystemLogger>& Log::Constants::systemLogger() {
  // Heap-allocated and never freed, so the logger outlives static destruction. The function-local
  // static is initialized once, even with several threads calling.
  static const auto* logger = new std::shared_ptr<VSPSystemLogger>(
      std::make_shared<VSPSystemLogger>(nullptr));
  return *logger;
}

const std::shared_ptr<FileLogger>& Log::Constants::fileLogger() {
  // A null result is kept as well, so creation is not retried after a failure.
  static const auto* logger = new std::shared_ptr<FileLogger>(MakeFileLogger());
  return *logger;
}

// Not cached: each call makes a new file logger and rotates the files again.
std::shared_ptr<FileLogger> Log::Constants::getFileLogger() {
  return MakeFileLogger();
}

void Log::Send(VSPLogLevel level, absl::string_view function, uint64_t line,
               MessageFn message) {
  // The thread and queue names are read on the caller's thread, before the message callback runs.
  std::optional<std::string> thread = platform::CurrentThreadName();
  std::optional<std::string> queue = VSPCurrentDispatchQueueLabel();
  const logging::LogMessage made = message();
  // The function and line are this module's constants chosen by the operation, not the caller's
  // position. The metadata carries only the component.
  logging::Logger::log(
      level, made,
      logging::LogMetadata(std::nullopt, std::string(Constants::logComponent)),
      std::nullopt, kSourceFile, function, line, std::move(thread),
      std::move(queue));
}

void Log::error(MessageFn message) {
  Send(VSPLogLevelError, kErrorFunction, kErrorLine, message);
}

void Log::info(MessageFn message) {
  Send(VSPLogLevelInfo, kInfoFunction, kInfoLine, message);
}

// The callback is never invoked, so a debug line costs nothing.
void Log::debug(MessageFn) {}

void Log::assert_(absl::FunctionRef<bool()> condition, MessageFn message) {
  // When the condition holds, the function returns before the message is built.
  if (condition()) return;
  Send(VSPLogLevelError, kAssertFunction, kAssertLine, message);
}

void Log::addToLoggingSystem() {
  const std::shared_ptr<VSPLogMultiplexer>& multiplexer =
      VSPLogMultiplexer::sharedInstance();
  multiplexer->addSyncLogger(Constants::systemLogger());
  // Calling fileLogger() here is what first makes the file logger.
  if (const std::shared_ptr<FileLogger>& file = Constants::fileLogger()) {
    multiplexer->addSyncLogger(file);
  } else {
    error([] {
      return logging::LogMessage(
          "Cannot instantiate VSPFileLogger, skip logging to file.");
    });
  }
  // Runs after both loggers are registered. The set-up test sees a logger-package line reach both
  // the system log and the file after this call.
  VSPAppSwitchToVSPLogger();
}

void Log::dumpLogs() {
  const std::shared_ptr<FileLogger>& file = Constants::fileLogger();
  // Without a file logger this returns quietly; the creation failure was already logged.
  if (file == nullptr) return;
  if (platform::ErrorPtr failure = file->dumpLogs()) {
    error([&] { return ErrorMessage("Unable to clear logs: ", failure); });
  }
}

std::optional<std::string> Log::getLocalLogs() {
  // Joins the previous file's text and the current file's text.
  if (const std::shared_ptr<FileLogger>& file = Constants::fileLogger())
    return file->logs();
  error([] {
    return logging::LogMessage(
        "Cannot instantiate VSPFileLogger, skip getting local logs.");
  });
  return std::nullopt;
}

}  // namespace analytics
