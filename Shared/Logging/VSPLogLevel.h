#ifndef SHARED_LOGGING_VSPLOGLEVEL_H_
#define SHARED_LOGGING_VSPLOGLEVEL_H_

#include <cstdint>

#include "absl/strings/string_view.h"

// The severity of a structured log line. Filters compare levels as unsigned
// numbers: a higher number is more severe. Other values may occur; they name
// no level.
using VSPLogLevel = uint64_t;
inline constexpr VSPLogLevel VSPLogLevelDebug = 1;
inline constexpr VSPLogLevel VSPLogLevelInfo = 2;
inline constexpr VSPLogLevel VSPLogLevelError = 3;
inline constexpr VSPLogLevel VSPLogLevelFault = 4;

// "DEBUG", "INFO", "ERROR" or "FAULT"; "UNKNOWN" for any other value.
absl::string_view VSPLogLevelName(VSPLogLevel level);

#endif  // SHARED_LOGGING_VSPLOGLEVEL_H_
