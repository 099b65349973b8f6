#ifndef PLATFORM_UPDATER_LOGGING_H_
#define PLATFORM_UPDATER_LOGGING_H_

#include "absl/strings/string_view.h"
#include "platform/logger/shared_logger.h"

// The update agent's shared logger: one process-wide logger (the logger
// package's shared logger) with the levels info, error, debug and assert.
// Each line names the calling operation ("-[RVClass selector:]", "+[...]"),
// and its text comes from a format with "%@" for objects and its arguments
// (platform/foundation/format.h):
//
//   RVLogError("-[RVClient refresh]", "HTTP status: %ld", status);

template <typename... Args>
void RVLogInfo(const char* function, absl::string_view format,
               const Args&... args) {
  platform::logger::Log(platform::logger::Level::kInfo, function, format,
                        args...);
}

template <typename... Args>
void RVLogError(const char* function, absl::string_view format,
                const Args&... args) {
  platform::logger::Log(platform::logger::Level::kError, function, format,
                        args...);
}

template <typename... Args>
void RVLogDebug(const char* function, absl::string_view format,
                const Args&... args) {
  platform::logger::Log(platform::logger::Level::kDebug, function, format,
                        args...);
}

template <typename... Args>
void RVLogAssert(const char* function, absl::string_view format,
                 const Args&... args) {
  platform::logger::Log(platform::logger::Level::kAssert, function, format,
                        args...);
}

#endif  // PLATFORM_UPDATER_LOGGING_H_
