// A source location (file name and line) for the places where a status is made
// or passed on.
//
//   util::StatusBuilder Fail(util::SourceLocation location = util::SourceLocation::current());

#ifndef UTIL_TASK_SOURCE_LOCATION_H_
#define UTIL_TASK_SOURCE_LOCATION_H_

#include <cstdint>

namespace util {

class SourceLocation {
 public:
  constexpr SourceLocation() = default;
  constexpr SourceLocation(uint32_t line, const char* file_name)
      : line_(line), file_name_(file_name) {}

  // The caller's location, when used as a default argument.
  static constexpr SourceLocation current(
      uint32_t line = __builtin_LINE(),
      const char* file_name = __builtin_FILE()) {
    return SourceLocation(line, file_name);
  }

  // A string with static storage; its address identifies the file for log
  // sites.
  constexpr const char* file_name() const { return file_name_; }
  constexpr uint32_t line() const { return line_; }

 private:
  uint32_t line_ = 0;
  const char* file_name_ = "";
};

}  // namespace util

#endif  // UTIL_TASK_SOURCE_LOCATION_H_
