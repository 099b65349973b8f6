#ifndef TESTING_ENGINE_LOG_LINES_H_
#define TESTING_ENGINE_LOG_LINES_H_

#include <string>

#include "absl/base/log_severity.h"
#include "absl/strings/string_view.h"
#include "testing/log_capture.h"

namespace privacy::tundra::fakes {

// Whether the capture holds a message with exactly this text at exactly this
// severity. The engine's log lines are part of its behaviour, so tests match
// them whole rather than by substring.
inline bool HasLogLine(const vt_testing::ScopedLogCapture& logs,
                       absl::LogSeverity severity, absl::string_view text) {
  for (const vt_testing::CapturedLog& entry : logs.entries()) {
    if (entry.severity == severity && entry.text == text) return true;
  }
  return false;
}

// How many messages have exactly this text, at any severity.
inline int CountLogLines(const vt_testing::ScopedLogCapture& logs,
                         absl::string_view text) {
  int count = 0;
  for (const vt_testing::CapturedLog& entry : logs.entries()) {
    if (entry.text == text) ++count;
  }
  return count;
}

}  // namespace privacy::tundra::fakes

#endif  // TESTING_ENGINE_LOG_LINES_H_
