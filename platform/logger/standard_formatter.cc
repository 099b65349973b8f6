/*
 * Lays out the time in the formatter's zone, the level name, the optional function and the text as
 * one line.
 */
#include "platform/logger/standard_formatter.h"

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"

namespace platform::logger {

std::string StandardFormatter::format(const Entry& entry) const {
  // %E6S prints seconds with six fractional digits (3 s plus 42 µs gives 03.000042); %z adds the
  // offset, such as +0000.
  std::string line = absl::StrCat(
      absl::FormatTime("%Y-%m-%d %H:%M:%E6S %z", entry.time, zone_), " [",
      LevelName(entry.level), "] ");
  if (entry.function.has_value()) absl::StrAppend(&line, *entry.function, ": ");
  line.append(entry.text);
  return line;
}

}  // namespace platform::logger
