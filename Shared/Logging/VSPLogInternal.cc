/*
 * Turns a printf-style log call into an immutable VSPLogMessage and hands it to the shared
 * multiplexer. VSPLogInternalArgs first asks VSPLogCallstackInternal for a stack, which is taken
 * only at error or fault level. VSPGenerateLogMessageV then formats the text, records the thread
 * and queue, and walks the type codes to pick out safe parameters, and the finished message is
 * sent. A failed assertion is reported from a finished message through the platform assertion
 * handler, and a separate entry forwards plain calls to the logger package's shared logger.
 */
#include "Shared/Logging/VSPLogInternal.h"

#include <utility>

#include "Shared/Logging/VSPCurrentDispatchQueueLabel.h"
#include "Shared/Logging/VSPLogMultiplexer.h"
#include "absl/base/attributes.h"
#include "absl/base/optimization.h"
#include "absl/strings/match.h"
#include "platform/foundation/exception.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/utf8.h"
#include "platform/logger/shared_logger.h"

namespace {

// The safe parameters among the arguments, found by walking the type codes.
std::optional<VSPSafeParameterMap> SafeParameters(
    int parameterCount, const int* parameterTypes,
    absl::Span<const platform::FormatArg> arguments) {
  // A zero or negative count, or no codes, gives no map at all rather than an empty one.
  if (parameterCount <= 0 || parameterTypes == nullptr) return std::nullopt;
  VSPSafeParameterMap parameters;
  size_t next = 0;  // the argument the current code describes
  // Codes and arguments advance separately, and the map key is the code index i, not the argument
  // index. With codes {1, 7, 1}, code 7 consumes nothing, so the third code describes the second
  // argument and is stored under key 2.
  for (int i = 0; i < parameterCount; ++i) {
    switch (parameterTypes[i]) {
      case VSPLogParameterTypeObject: {
        // With more codes than arguments, nothing more is consumed and every later code also
        // breaks here.
        if (next >= arguments.size()) break;
        const platform::Object* object = arguments[next++].object();
        if (object == nullptr) break;
        const absl::string_view name = object->class_name();
        // Only objects whose class name begins with one of the two safe-parameter names reach the
        // cast; any other object, such as a plain string, is skipped.
        if (!absl::StartsWith(name, VSPSafeNumberParameter::kClassName) &&
            !absl::StartsWith(name, VSPSafeStringParameter::kClassName)) {
          break;
        }
        const auto* parameter = dynamic_cast<const VSPSafeParameter*>(object);
        if (parameter == nullptr) break;
        // Shares ownership with the caller's shared_ptr when there is one, so the message holds
        // the very same instance.
        std::shared_ptr<const VSPSafeParameter> kept =
            parameter->weak_from_this().lock();
        if (kept == nullptr) {
          // Not owned by a shared_ptr: parameters are values, so a copy
          // serves.
          if (const auto* s =
                  dynamic_cast<const VSPSafeStringParameter*>(parameter)) {
            kept = std::make_shared<const VSPSafeStringParameter>(*s);
          } else if (const auto* n =
                         dynamic_cast<const VSPSafeNumberParameter*>(
                             parameter)) {
            kept = std::make_shared<const VSPSafeNumberParameter>(*n);
          }
        }
        // A parameter of neither copied kind that no shared_ptr owns is dropped.
        if (kept != nullptr)
          parameters.emplace(static_cast<uint64_t>(i), std::move(kept));
        break;
      }
      case VSPLogParameterTypeWord:
      // Codes 2 and 4 have no named constant but, like the named codes here, each stands for one
      // argument.
      case 2:
      case VSPLogParameterTypeUnsigned:
      case 4:
      case VSPLogParameterTypeDouble:
      case VSPLogParameterTypeLongDouble:
        ++next;
        break;
      default:
        break;  // describes no argument
    }
  }
  // An empty map becomes nullopt, so a line with no safe parameters never carries an empty map.
  if (parameters.empty()) return std::nullopt;
  return parameters;
}

}  // namespace

// Kept out of line so its own frame exists to be skipped. The +1 below drops that frame and
// framesToSkip drops the caller's frames; VSPLogInternalArgs passes 1, so the stack starts in the
// function that called VSPLogInternal.
ABSL_ATTRIBUTE_NOINLINE std::shared_ptr<const VSPLogCallstack>
VSPLogCallstackInternal(VSPLogLevel level, const VSPLogMetadata* metadata,
                        const VSPLogMultiplexer& multiplexer,
                        uint64_t framesToSkip) {
  // Null when capture is off, when the level is not exactly error or fault (so an unnamed value
  // such as 5 captures nothing), or when the metadata already carries a stack.
  if (!multiplexer.captureCallStack() ||
      (level != VSPLogLevelError && level != VSPLogLevelFault) ||
      (metadata != nullptr && metadata->callstack() != nullptr)) {
    return nullptr;
  }
  std::shared_ptr<const VSPLogCallstack> callstack;
  if (multiplexer.captureCallStackAddresses()) {
    callstack = VSPLogAddressCallstack::addressCallstackIgnoringFrameCount(
        framesToSkip + 1);
  } else {
    callstack = VSPLogSymbolCallstack::symbolCallstackIgnoringFrameCount(
        framesToSkip + 1);
  }
  // Stops the call above from becoming a tail jump, which would remove this frame and make the +1
  // skip one frame too many.
  ABSL_BLOCK_TAIL_CALL_OPTIMIZATION();
  return callstack;
}

// Not inlined, so exactly one frame, its own, lies between the caller and VSPLogCallstackInternal.
ABSL_ATTRIBUTE_NOINLINE std::shared_ptr<const VSPLogMessage> VSPLogInternalArgs(
    VSPLogLevel level, const char* file, const char* function, uint64_t line,
    VSPLogMetadata::Ptr metadata, int parameterCount, const int* parameterTypes,
    const char* format, absl::Span<const platform::FormatArg> arguments) {
  const std::shared_ptr<VSPLogMultiplexer>& multiplexer =
      VSPLogMultiplexer::sharedInstance();
  // Skips this function's frame: the stack starts at the caller.
  std::shared_ptr<const VSPLogCallstack> callstack =
      VSPLogCallstackInternal(level, metadata.get(), *multiplexer, 1);
  // A null or malformed file or function becomes a fixed placeholder. The metadata is moved into
  // the message only after the stack check above has read it through metadata.get().
  std::shared_ptr<const VSPLogMessage> message = VSPGenerateLogMessageV(
      level, platform::StringWithUTF8String(file).value_or("(invalid file)"),
      platform::StringWithUTF8String(function).value_or("(invalid function)"),
      line, std::move(callstack), std::move(metadata), parameterCount,
      parameterTypes, format, arguments);
  // Sent before returning, so an attached sync logger already holds the returned pointer.
  multiplexer->logWithMessage(message);
  return message;
}

std::shared_ptr<const VSPLogMessage> VSPGenerateLogMessageV(
    VSPLogLevel level, std::optional<std::string> file,
    std::optional<std::string> function, uint64_t line,
    std::shared_ptr<const VSPLogCallstack> callstack,
    VSPLogMetadata::Ptr metadata, int parameterCount, const int* parameterTypes,
    const char* format, absl::Span<const platform::FormatArg> arguments) {
  std::optional<std::string> format_text;
  std::optional<std::string> formatted;
  // A null format leaves both the format and its text absent, but the arguments are still scanned
  // for safe parameters.
  if (format != nullptr) {
    format_text = format;
    formatted = platform::StringWithFormatArgs(format, arguments);
  }
  return std::make_shared<const VSPLogMessage>(
      level, std::move(format_text), std::move(formatted), std::move(file),
      std::move(function), line, platform::CurrentThreadName(),
      VSPCurrentDispatchQueueLabel(), std::move(callstack),
      SafeParameters(parameterCount, parameterTypes, arguments),
      std::move(metadata));
}

void VSPHandleAssertionFailure(const VSPLogMessage& message) {
  const std::optional<std::string>& text = message.formattedString();
  auto& handler = platform::AssertionHandler::currentHandler();
  // Placeholders stand in for a missing function or file. For example, a message with neither is
  // reported as "Assertion failure in (unknown function), (unknown file):0".
  const std::string function =
      message.function().value_or("(unknown function)");
  const std::string file = message.file().value_or("(unknown file)");
  if (text.has_value()) {
    handler.handleFailureInFunction(function, file, message.line(), "%@",
                                    *text);
  }
  handler.handleFailureInFunction(function, file, message.line(), "%@",
                                  nullptr);
}

void LogToPackageLoggerArgs(platform::logger::Level level, const char* function,
                            absl::string_view format,
                            absl::Span<const platform::FormatArg> arguments) {
  // Looks up the shared logger on every call, so whichever logger is current at call time gets the
  // line.
  platform::logger::SharedLogger()->logWithFunction(function, format, arguments,
                                                    level);
}
