#ifndef PLATFORM_LOGGER_SHARED_LOGGER_H_
#define PLATFORM_LOGGER_SHARED_LOGGER_H_

#include <memory>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "platform/foundation/format.h"
#include "platform/logger/level.h"
#include "platform/logger/logger.h"

namespace platform::logger {

// The process-wide shared logger: the installed one, else a standard logger
// writing to stderr (made on first use). Never null.
std::shared_ptr<Logger> SharedLogger();

// Installs `logger` as the shared logger (null goes back to the stderr one) and
// returns the one installed before (null when it was the stderr one). Lines
// already being logged finish on the logger they started on.
std::shared_ptr<Logger> SetSharedLogger(std::shared_ptr<Logger> logger);

// Logs through the shared logger current at the call:
//   platform::logger::Log(Level::kError, "[RVClient refresh]", "HTTP %d",
//   code);
void LogArgs(Level level, const char* function, absl::string_view format,
             absl::Span<const FormatArg> args);

template <typename... Args>
void Log(Level level, const char* function, absl::string_view format,
         const Args&... args) {
  SharedLogger()->log(level, function, format, args...);
}

// Makes `logger` the shared logger for its lifetime (a test fixture member).
class ScopedSharedLogger {
 public:
  explicit ScopedSharedLogger(std::shared_ptr<Logger> logger);
  ~ScopedSharedLogger();
  ScopedSharedLogger(const ScopedSharedLogger&) = delete;
  ScopedSharedLogger& operator=(const ScopedSharedLogger&) = delete;

 private:
  std::shared_ptr<Logger> previous_;
};

}  // namespace platform::logger

#endif  // PLATFORM_LOGGER_SHARED_LOGGER_H_
