/*
 * Bridges the logger package into a log multiplexer. Each package line is formatted to text, may
 * get a call stack, is mapped to a VSPLogLevel and is handed to the multiplexer as a structured
 * message. initWithLogMultiplexer stops the multiplexer's forwarding to the package before making
 * the logger, so no line is sent back into the package logger that produced it. The package's
 * writer, formatter and filter slots always read as none, and setting a non-null one goes to the
 * assertion handler. The two switch functions install such a logger over the shared multiplexer as
 * the package's shared logger.
 */
#include "Shared/Logging/VSPLoggingReroutingLogger.h"

#include <utility>

#include "Shared/Logging/VSPCurrentDispatchQueueLabel.h"
#include "absl/base/attributes.h"
#include "platform/foundation/exception.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/utf8.h"
#include "platform/logger/minimum_level_filter.h"
#include "platform/logger/shared_logger.h"

using platform::logger::Level;

std::shared_ptr<VSPLoggingReroutingLogger>
VSPLoggingReroutingLogger::initWithLogMultiplexer(
    std::shared_ptr<VSPLogMultiplexer> logMultiplexer,
    std::shared_ptr<platform::logger::Filter> stackTraceFilter) {
  // Without a multiplexer there is no logger and nothing is stopped.
  if (logMultiplexer == nullptr) return nullptr;
  logMultiplexer->stopForwardingMessagesToPackageLogger();
  return std::make_shared<VSPLoggingReroutingLogger>(
      std::move(logMultiplexer), std::move(stackTraceFilter));
}

std::shared_ptr<VSPLoggingReroutingLogger>
VSPLoggingReroutingLogger::initWithLogMultiplexer(
    std::shared_ptr<VSPLogMultiplexer> logMultiplexer) {
  return initWithLogMultiplexer(
      std::move(logMultiplexer),
      std::make_shared<platform::logger::MinimumLevelFilter>(Level::kError));
}

VSPLoggingReroutingLogger::VSPLoggingReroutingLogger(
    std::shared_ptr<VSPLogMultiplexer> logMultiplexer,
    std::shared_ptr<platform::logger::Filter> stackTraceFilter)
    : log_multiplexer_(std::move(logMultiplexer)),
      stack_trace_filter_(std::move(stackTraceFilter)) {}

// Marked noinline, so this function stays a stack frame of its own.
ABSL_ATTRIBUTE_NOINLINE void VSPLoggingReroutingLogger::logWithFunction(
    const char* function, absl::string_view format,
    absl::Span<const platform::FormatArg> args, Level level) {
  std::string text = platform::StringWithFormatArgs(format, args);
  std::shared_ptr<const VSPLogCallstack> callstack;
  // A stack is taken only if a stack-trace filter exists and the multiplexer captures stacks. The
  // filter is asked with an entry holding just the text and the level. With the default
  // error-level filter, an error line gets a stack and an info line doesn't.
  if (stack_trace_filter_ != nullptr && log_multiplexer_->captureCallStack()) {
    platform::logger::Entry entry;
    entry.text = text;
    entry.level = level;
    if (stack_trace_filter_->allowsEntry(entry)) {
      // The multiplexer's flag is read on each line, so changing it takes effect from the next
      // line.
      if (log_multiplexer_->captureCallStackAddresses()) {
        callstack =
            VSPLogAddressCallstack::addressCallstackIgnoringFrameCount(2);
      } else {
        callstack = VSPLogSymbolCallstack::symbolCallstackIgnoringFrameCount(2);
      }
    }
  }
  // Package levels 1 to 4 keep their number, and anything else becomes fault. So kError stays 3
  // (error), kAssert stays 4 (fault), and both 0 and 9 become fault.
  const int number = static_cast<int>(level);
  const VSPLogLevel message_level = number >= 1 && number <= 4
                                        ? static_cast<VSPLogLevel>(number)
                                        : VSPLogLevelFault;
  // The format is kept beside the already formatted text. There is no file, the line is 0, and the
  // thread name and dispatch queue label are those of the calling thread.
  log_multiplexer_->logWithMessage(std::make_shared<const VSPLogMessage>(
      message_level, std::string(format), std::move(text), std::nullopt,
      platform::StringWithUTF8String(function), 0,
      platform::CurrentThreadName(), VSPCurrentDispatchQueueLabel(),
      std::move(callstack), std::nullopt, nullptr));
}

std::shared_ptr<platform::logger::Writer> VSPLoggingReroutingLogger::writer()
    const {
  // Always none, because package output goes only to the multiplexer.
  return nullptr;
}

void VSPLoggingReroutingLogger::setWriter(
    std::shared_ptr<platform::logger::Writer> writer) {
  // None is accepted silently, while any real writer is reported to the current assertion handler.
  // The tests show that this raises platform::Exception.
  if (writer == nullptr) return;
  platform::AssertionHandler::currentHandler().handleFailureInFunction(
      "setWriter", __FILE__, __LINE__,
      "The logger package's writer won't be used by "
      "VSPLoggingReroutingLogger.");
}

std::shared_ptr<platform::logger::Formatter>
VSPLoggingReroutingLogger::formatter() const {
  return nullptr;
}

void VSPLoggingReroutingLogger::setFormatter(
    std::shared_ptr<platform::logger::Formatter> formatter) {
  if (formatter == nullptr) return;
  platform::AssertionHandler::currentHandler().handleFailureInFunction(
      "setFormatter", __FILE__, __LINE__,
      "The logger package's formatter won't be used by "
      "VSPLoggingReroutingLogger.");
}

std::shared_ptr<platform::logger::Filter> VSPLoggingReroutingLogger::filter()
    const {
  return nullptr;
}

void VSPLoggingReroutingLogger::setFilter(
    std::shared_ptr<platform::logger::Filter> filter) {
  if (filter == nullptr) return;
  platform::AssertionHandler::currentHandler().handleFailureInFunction(
      "setFilter", __FILE__, __LINE__,
      "The logger package's filter won't be used by "
      "VSPLoggingReroutingLogger.");
}

void VSPAppSwitchToVSPLogger() {
  // Each call makes a new rerouting logger and replaces the package's shared logger with it.
  platform::logger::SetSharedLogger(
      VSPLoggingReroutingLogger::initWithLogMultiplexer(
          VSPLogMultiplexer::sharedInstance()));
}

void VSPAppSwitchToVSPLoggerWithStackTraceFilter(
    std::shared_ptr<platform::logger::Filter> stackTraceFilter) {
  platform::logger::SetSharedLogger(
      VSPLoggingReroutingLogger::initWithLogMultiplexer(
          VSPLogMultiplexer::sharedInstance(), std::move(stackTraceFilter)));
}
