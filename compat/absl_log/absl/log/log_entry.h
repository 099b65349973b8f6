// absl::LogEntry: one log message as a LogSink sees it.
//
// A LogEntry is built by the logging macros and handed by const reference to
// every registered LogSink. It is only valid for the duration of
// LogSink::Send(): sinks that keep anything must copy it out. All string views
// point into storage owned by the entry.

#ifndef ABSL_LOG_LOG_ENTRY_H_
#define ABSL_LOG_LOG_ENTRY_H_

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "absl/base/config.h"
#include "absl/base/log_severity.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"

namespace absl {
ABSL_NAMESPACE_BEGIN

namespace log_internal {
class LogMessage;
}  // namespace log_internal

class LogEntry final {
 public:
  // The kernel thread id of the logging thread.
  using tid_t = pid_t;

  // verbosity() of every message that was not logged through VLOG.
  static constexpr int kNoVerbosityLevel = -1;
  static constexpr int kNoVerboseLevel =
      -1;  // Older spelling of the same value.

  LogEntry(const LogEntry&) = delete;
  LogEntry& operator=(const LogEntry&) = delete;

  // Where the message was logged: the full path as the compiler spelled it, the
  // part after the last '/', and line.
  absl::string_view source_filename() const { return full_filename_; }
  absl::string_view source_basename() const { return base_filename_; }
  int source_line() const { return line_; }

  // Whether the formatted texts below start with the "I1214 13:05:16.123456
  // 1234 file.cc:42] " prefix.
  bool prefix() const { return prefix_; }

  absl::LogSeverity log_severity() const { return severity_; }

  // The level given to VLOG, or kNoVerbosityLevel for LOG.
  int verbosity() const { return verbose_level_; }

  // When the message was logged (taken when the statement started).
  absl::Time timestamp() const { return timestamp_; }

  tid_t tid() const { return tid_; }

  // The message with or without prefix and trailing newline. The message itself
  // is what was streamed.
  absl::string_view text_message_with_prefix_and_newline() const {
    return absl::string_view(text_).substr(0, text_size_);
  }
  absl::string_view text_message_with_prefix() const {
    return absl::string_view(text_).substr(0, text_size_ - 1);
  }
  absl::string_view text_message_with_newline() const {
    return absl::string_view(text_).substr(prefix_len_,
                                           text_size_ - prefix_len_);
  }
  absl::string_view text_message() const {
    return absl::string_view(text_).substr(prefix_len_,
                                           text_size_ - prefix_len_ - 1);
  }

  // text_message_with_prefix_and_newline() as a NUL-terminated string.
  const char* text_message_with_prefix_and_newline_c_str() const {
    return text_.c_str();
  }

  // The stack trace of a FATAL message ("*** Check failure stack trace: ***"
  // and one line per frame); empty for every other message.
  absl::string_view stacktrace() const { return stacktrace_; }

 private:
  friend class log_internal::LogMessage;
  LogEntry() = default;

  absl::string_view full_filename_;
  absl::string_view base_filename_;
  int line_ = 0;
  bool prefix_ = true;
  absl::LogSeverity severity_ = absl::LogSeverity::kInfo;
  int verbose_level_ = kNoVerbosityLevel;
  absl::Time timestamp_;
  tid_t tid_ = 0;
  // Prefix, message and newline; prefix_len_ and text_size_ index into it.
  std::string text_ = "\n";
  size_t prefix_len_ = 0;
  size_t text_size_ = 1;
  std::string stacktrace_;
};

ABSL_NAMESPACE_END
}  // namespace absl

#endif  // ABSL_LOG_LOG_ENTRY_H_
