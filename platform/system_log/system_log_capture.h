#ifndef PLATFORM_SYSTEM_LOG_SYSTEM_LOG_CAPTURE_H_
#define PLATFORM_SYSTEM_LOG_SYSTEM_LOG_CAPTURE_H_

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "platform/system_log/system_log.h"

namespace platform {

// For its lifetime, takes every line of the system and unified logs in place of
// syslog(3), for tests:
//
//   platform::ScopedSystemLogCapture system_log;
//   sink.Send(entry);
//   EXPECT_THAT(system_log.texts(), ElementsAre("ZarnLog: ..."));
//
// Every type is enabled until SetTypeEnabled says otherwise. Captures nest: the
// innermost one takes the lines. Thread-safe.
class ScopedSystemLogCapture {
 public:
  ScopedSystemLogCapture();
  ~ScopedSystemLogCapture();
  ScopedSystemLogCapture(const ScopedSystemLogCapture&) = delete;
  ScopedSystemLogCapture& operator=(const ScopedSystemLogCapture&) = delete;

  // Makes lines of `type` (under any subsystem and category) kept or skipped.
  void SetTypeEnabled(OSLogType type, bool enabled);

  // What was written so far, in order.
  std::vector<SystemLogRecord> records() const;
  std::vector<std::string> texts() const;
  void Clear();

 private:
  class Backend;
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<SystemLogBackend> previous_;
};

}  // namespace platform

#endif  // PLATFORM_SYSTEM_LOG_SYSTEM_LOG_CAPTURE_H_
