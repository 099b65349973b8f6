#ifndef SHARED_LOGGING_LOG_H_
#define SHARED_LOGGING_LOG_H_

#include <optional>
#include <string>
#include <vector>

#include "Shared/Logging/VSPLogLevel.h"
#include "Shared/Logging/VSPLogMetadata.h"
#include "absl/types/span.h"
#include "platform/foundation/format.h"

namespace logging {

// Printf-style lines without classification ("%@" for objects), at info, error
// or fault level; there is no debug operation. Each line records the caller's
// file, function and line and the calling thread's name and queue label, and
// carries no safe parameters.
//
//   logging::Log::error("%d failures", 3);
//   logging::Log::errorWithArguments("%d failures", arguments, stack,
//   metadata);
namespace Log {

// A constant format with the place it is used from.
struct Format {
  Format(const char* format,  // NOLINT: formats are literals
         const char* file = __builtin_FILE(),
         const char* function = __builtin_FUNCTION(),
         unsigned line = __builtin_LINE())
      : format(format), file(file), function(function), line(line) {}
  const char* format;
  const char* file;
  const char* function;
  unsigned line;
};

void LogWithArguments(VSPLogLevel level, const Format& format,
                      absl::Span<const platform::FormatArg> arguments,
                      std::optional<std::vector<std::string>> stackTrace,
                      VSPLogMetadata::Ptr metadata);

// The arguments as one array, with an optional stack trace and metadata.
inline void infoWithArguments(
    const Format& format, absl::Span<const platform::FormatArg> arguments,
    std::optional<std::vector<std::string>> stackTrace = std::nullopt,
    VSPLogMetadata::Ptr metadata = nullptr) {
  LogWithArguments(VSPLogLevelInfo, format, arguments, std::move(stackTrace),
                   std::move(metadata));
}
inline void errorWithArguments(
    const Format& format, absl::Span<const platform::FormatArg> arguments,
    std::optional<std::vector<std::string>> stackTrace = std::nullopt,
    VSPLogMetadata::Ptr metadata = nullptr) {
  LogWithArguments(VSPLogLevelError, format, arguments, std::move(stackTrace),
                   std::move(metadata));
}
inline void faultWithArguments(
    const Format& format, absl::Span<const platform::FormatArg> arguments,
    std::optional<std::vector<std::string>> stackTrace = std::nullopt,
    VSPLogMetadata::Ptr metadata = nullptr) {
  LogWithArguments(VSPLogLevelFault, format, arguments, std::move(stackTrace),
                   std::move(metadata));
}

// The arguments as variable arguments.
template <typename... Args>
void info(const Format& format, const Args&... args) {
  const platform::FormatArg packed[] = {platform::FormatArg(args)..., 0};
  infoWithArguments(format, absl::MakeConstSpan(packed, sizeof...(Args)));
}
template <typename... Args>
void error(const Format& format, const Args&... args) {
  const platform::FormatArg packed[] = {platform::FormatArg(args)..., 0};
  errorWithArguments(format, absl::MakeConstSpan(packed, sizeof...(Args)));
}
template <typename... Args>
void fault(const Format& format, const Args&... args) {
  const platform::FormatArg packed[] = {platform::FormatArg(args)..., 0};
  faultWithArguments(format, absl::MakeConstSpan(packed, sizeof...(Args)));
}

}  // namespace Log
}  // namespace logging

#endif  // SHARED_LOGGING_LOG_H_
