/*
 * Maps each named level to its upper-case name; kUnspecified and any unnamed number fall through
 * to DEFAULT.
 */
#include "platform/logger/level.h"

namespace platform::logger {

absl::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kError:
      return "ERROR";
    case Level::kAssert:
      return "ASSERT";
    case Level::kUnspecified:
      break;
  }
  return "DEFAULT";
}

}  // namespace platform::logger
