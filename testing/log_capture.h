// Capture of log messages for tests.
//
//   vt_testing::ScopedLogCapture logs;
//   engine.Start();
//   EXPECT_TRUE(logs.WaitForLine("tunnel connected", absl::Seconds(30)));
//   engine.Stop();  // nothing logs after it: the count is final
//   EXPECT_EQ(logs.Count("rekey"), 1);

#ifndef TESTING_LOG_CAPTURE_H_
#define TESTING_LOG_CAPTURE_H_

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/log/log_entry.h"
#include "absl/log/log_sink.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"

namespace vt_testing {

// One captured message, copied out of its absl::LogEntry.
struct CapturedLog {
  absl::LogSeverity severity = absl::LogSeverity::kInfo;
  int verbosity = absl::LogEntry::kNoVerbosityLevel;
  std::string source_basename;
  int source_line = 0;
  absl::Time timestamp;
  absl::LogEntry::tid_t tid = 0;
  std::string text;  // The message alone, as streamed.
  std::string
      text_with_prefix;  // "I1214 13:05:16.123456    1234 file.cc:42] " + text.
};

// A log sink registered for the lifetime of the object: it collects every
// message that passes the minimum log level, from any thread. All methods are
// thread-safe. Matching is on the message text (without prefix).
class ScopedLogCapture final : public absl::LogSink {
 public:
  ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  // Unregisters; waits for calls in progress on other threads.
  ~ScopedLogCapture() override;

  // Copies of what was captured so far, in arrival order.
  std::vector<CapturedLog> entries() const;
  std::vector<std::string> texts() const;

  // Whether some captured message contains `substring`, and how many do.
  bool Contains(absl::string_view substring) const;
  int Count(absl::string_view substring) const;

  // Blocks until a message containing `substring` has been captured (also one
  // captured before the call), or until `timeout` passes. Returns whether the
  // message came. The timeout is a safety net against a hung test, never a
  // timing assertion: give it a generous value.
  bool WaitForLine(absl::string_view substring, absl::Duration timeout);

  // Forgets what was captured so far.
  void Clear();

  void Send(const absl::LogEntry& entry) override;

 private:
  int CountLocked(absl::string_view substring) const;  // Needs mutex_.

  // std:: primitives rather than absl::Mutex, so that ThreadSanitizer sees
  // them (the Debian abseil is not built with TSan annotations).
  mutable std::mutex mutex_;
  std::condition_variable arrived_;   // Signalled on every captured message.
  std::vector<CapturedLog> entries_;  // Guarded by mutex_.
};

}  // namespace vt_testing

#endif  // TESTING_LOG_CAPTURE_H_
