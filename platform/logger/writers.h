#ifndef PLATFORM_LOGGER_WRITERS_H_
#define PLATFORM_LOGGER_WRITERS_H_

#include "platform/logger/logger.h"

namespace platform::logger {

// Writes each line and a line break to the standard error stream in one
// write(2), so lines of concurrent writers do not interleave. A failed write is
// dropped.
class StderrWriter final : public Writer {
 public:
  void write(const Entry& entry, absl::string_view line) override;
};

// Writes each line to the system log (platform/system_log) at the priority of
// its level: debug LOG_DEBUG, info LOG_INFO, error LOG_ERR, assert LOG_CRIT,
// anything else LOG_NOTICE.
class SyslogWriter final : public Writer {
 public:
  static int PriorityForLevel(Level level);
  void write(const Entry& entry, absl::string_view line) override;
};

}  // namespace platform::logger

#endif  // PLATFORM_LOGGER_WRITERS_H_
