#ifndef SHARED_LOGGING_VSPLOGINTERNAL_H_
#define SHARED_LOGGING_VSPLOGINTERNAL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Shared/Logging/VSPLogCallstack.h"
#include "Shared/Logging/VSPLogLevel.h"
#include "Shared/Logging/VSPLogMessage.h"
#include "Shared/Logging/VSPLogMetadata.h"
#include "absl/base/attributes.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "platform/foundation/format.h"
#include "platform/logger/level.h"

class VSPLogMultiplexer;

// Parameter type codes of VSPLogInternal: what each argument is. Codes 0, 2, 3
// and 4 are alike (a word-sized integer or pointer); any code not listed stands
// for no argument at all, so the next code describes the same argument.
inline constexpr int VSPLogParameterTypeWord = 0;
inline constexpr int VSPLogParameterTypeObject = 1;
inline constexpr int VSPLogParameterTypeUnsigned = 3;
inline constexpr int VSPLogParameterTypeDouble = 5;
inline constexpr int VSPLogParameterTypeLongDouble = 6;

// Builds a message from a printf-style call ("%@" for objects), sends it
// through the shared multiplexer and returns it. `file` and `function` are
// NUL-terminated UTF-8 ("(invalid file)" and "(invalid function)" stand for
// missing or malformed text); `parameterTypes` holds `parameterCount` codes
// describing `arguments` in order. Safe-parameter objects passed with the
// object code are kept under their code's position. At error and fault level,
// when the multiplexer captures call stacks and the metadata carries none, the
// message gets the caller's call stack.
std::shared_ptr<const VSPLogMessage> VSPLogInternalArgs(
    VSPLogLevel level, const char* file, const char* function, uint64_t line,
    VSPLogMetadata::Ptr metadata, int parameterCount, const int* parameterTypes,
    const char* format, absl::Span<const platform::FormatArg> arguments);

// Always inlined, so that the captured stack starts in the caller in every
// build.
template <typename... Args>
ABSL_ATTRIBUTE_ALWAYS_INLINE inline std::shared_ptr<const VSPLogMessage>
VSPLogInternal(VSPLogLevel level, const char* file, const char* function,
               uint64_t line, VSPLogMetadata::Ptr metadata, int parameterCount,
               const int* parameterTypes, const char* format,
               const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return VSPLogInternalArgs(level, file, function, line, std::move(metadata),
                              parameterCount, parameterTypes, format, {});
  } else {
    const platform::FormatArg packed[] = {platform::FormatArg(args)...};
    return VSPLogInternalArgs(level, file, function, line, std::move(metadata),
                              parameterCount, parameterTypes, format, packed);
  }
}

// VSPGenerateLogMessageV: the message VSPLogInternal would send, from strings
// and a call stack already made; nothing is sent. A null format gives no text.
std::shared_ptr<const VSPLogMessage> VSPGenerateLogMessageV(
    VSPLogLevel level, std::optional<std::string> file,
    std::optional<std::string> function, uint64_t line,
    std::shared_ptr<const VSPLogCallstack> callstack,
    VSPLogMetadata::Ptr metadata, int parameterCount, const int* parameterTypes,
    const char* format, absl::Span<const platform::FormatArg> arguments);

template <typename... Args>
std::shared_ptr<const VSPLogMessage> VSPGenerateLogMessage(
    VSPLogLevel level, std::optional<std::string> file,
    std::optional<std::string> function, uint64_t line,
    std::shared_ptr<const VSPLogCallstack> callstack,
    VSPLogMetadata::Ptr metadata, int parameterCount, const int* parameterTypes,
    const char* format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return VSPGenerateLogMessageV(
        level, std::move(file), std::move(function), line, std::move(callstack),
        std::move(metadata), parameterCount, parameterTypes, format, {});
  } else {
    const platform::FormatArg packed[] = {platform::FormatArg(args)...};
    return VSPGenerateLogMessageV(
        level, std::move(file), std::move(function), line, std::move(callstack),
        std::move(metadata), parameterCount, parameterTypes, format, packed);
  }
}

// The call stack that a line at `level` would capture through `multiplexer`
// (none below error level, when capture is off, or when the metadata carries
// one): addresses or symbols as the multiplexer says, without this function's
// frame and `framesToSkip` of its caller's.
std::shared_ptr<const VSPLogCallstack> VSPLogCallstackInternal(
    VSPLogLevel level, const VSPLogMetadata* metadata,
    const VSPLogMultiplexer& multiplexer, uint64_t framesToSkip);

// Reports the message as a failed assertion (in its function, file and line,
// described by its text) through the platform's assertion handler, which
// raises platform::Exception: it does not return.
[[noreturn]] void VSPHandleAssertionFailure(const VSPLogMessage& message);

// The forwarding logger's way into the logger package: its shared logger of the
// moment gets `function`, `format` and the arguments at `level`.
void LogToPackageLoggerArgs(platform::logger::Level level, const char* function,
                            absl::string_view format,
                            absl::Span<const platform::FormatArg> arguments);

template <typename... Args>
void LogToPackageLogger(platform::logger::Level level, const char* function,
                        absl::string_view format, const Args&... args) {
  const platform::FormatArg packed[] = {platform::FormatArg(args)...};
  LogToPackageLoggerArgs(level, function, format, packed);
}

#endif  // SHARED_LOGGING_VSPLOGINTERNAL_H_
