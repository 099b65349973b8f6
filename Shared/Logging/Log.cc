/*
 * Builds one message from a printf-style format and its arguments and hands it to the shared
 * multiplexer. The message carries the caller's file, function and line and the current thread's
 * name and dispatch queue label.
 */
#include "Shared/Logging/Log.h"

#include <memory>
#include <utility>

#include "Shared/Logging/VSPCurrentDispatchQueueLabel.h"
#include "Shared/Logging/VSPLogConstantString.h"
#include "Shared/Logging/VSPLogMultiplexer.h"
#include "platform/foundation/thread.h"

namespace logging::Log {

void LogWithArguments(VSPLogLevel level, const Format& format,
                      absl::Span<const platform::FormatArg> arguments,
                      std::optional<std::vector<std::string>> stackTrace,
                      VSPLogMetadata::Ptr metadata) {
  // A null format is logged as the empty string, so the formatter never sees a null pointer.
  const VSPLogConstantString constant(format.format != nullptr ? format.format
                                                               : "");
  std::shared_ptr<const VSPLogCallstack> callstack;
  // Only a supplied stack trace becomes a symbol call stack; without one the message carries a
  // null call stack. Safe parameters are always absent on this path.
  if (stackTrace.has_value()) {
    callstack =
        std::make_shared<const VSPLogSymbolCallstack>(*std::move(stackTrace));
  }
  VSPLogMultiplexer::sharedInstance()->logWithMessage(
      std::make_shared<const VSPLogMessage>(
          level, constant.string(),
          platform::StringWithFormatArgs(constant.string(), arguments),
          std::string(format.file), std::string(format.function), format.line,
          platform::CurrentThreadName(), VSPCurrentDispatchQueueLabel(),
          std::move(callstack), std::nullopt, std::move(metadata)));
}

}  // namespace logging::Log
