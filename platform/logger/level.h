#ifndef PLATFORM_LOGGER_LEVEL_H_
#define PLATFORM_LOGGER_LEVEL_H_

#include "absl/strings/string_view.h"

namespace platform::logger {

// The logger package's levels. A line's level is a plain number: callers may
// pass values outside the named ones, which the package treats as unspecified.
enum class Level : int {
  kUnspecified = 0,
  kDebug = 1,
  kInfo = 2,
  kError = 3,
  kAssert = 4,
};

// "DEFAULT", "DEBUG", "INFO", "ERROR" or "ASSERT"; "DEFAULT" for any other
// value.
absl::string_view LevelName(Level level);

}  // namespace platform::logger

#endif  // PLATFORM_LOGGER_LEVEL_H_
