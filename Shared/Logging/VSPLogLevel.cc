/*
 * Maps the four named severity values to upper-case labels; any other number gets the label
 * UNKNOWN.
 */
#include "Shared/Logging/VSPLogLevel.h"

absl::string_view VSPLogLevelName(VSPLogLevel level) {
  switch (level) {
    case VSPLogLevelDebug:
      return "DEBUG";
    case VSPLogLevelInfo:
      return "INFO";
    case VSPLogLevelError:
      return "ERROR";
    case VSPLogLevelFault:
      return "FAULT";
    default:
      return "UNKNOWN";
  }
}
