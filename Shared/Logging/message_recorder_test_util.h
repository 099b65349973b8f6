// A logger for tests that keeps every message it is given, from any thread, so
// that a test can add it to the multiplexer and look at what was logged.

#ifndef SHARED_LOGGING_MESSAGE_RECORDER_TEST_UTIL_H_
#define SHARED_LOGGING_MESSAGE_RECORDER_TEST_UTIL_H_

#include <memory>
#include <string>
#include <vector>

#include "Shared/Logging/VSPLogFilter.h"
#include "Shared/Logging/VSPLogMessage.h"
#include "Shared/Logging/VSPLogger.h"
#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace logging_testing {

class MessageRecorder final : public VSPSyncLogger {
 public:
  void logWithMessage(const VSPLogMessage::Ptr& message) override {
    absl::MutexLock lock(&mu_);
    messages_.push_back(message);
  }
  std::shared_ptr<const VSPLogFilter> filter() const override {
    return nullptr;
  }

  // The messages in the order they came.
  std::vector<VSPLogMessage::Ptr> messages() const {
    absl::MutexLock lock(&mu_);
    return messages_;
  }
  // Their formatted texts ("" for one that has none).
  std::vector<std::string> texts() const {
    std::vector<std::string> texts;
    for (const auto& message : messages())
      texts.push_back(message->formattedString().value_or(""));
    return texts;
  }
  void Clear() {
    absl::MutexLock lock(&mu_);
    messages_.clear();
  }

 private:
  mutable absl::Mutex mu_;
  std::vector<VSPLogMessage::Ptr> messages_ ABSL_GUARDED_BY(mu_);
};

}  // namespace logging_testing

#endif  // SHARED_LOGGING_MESSAGE_RECORDER_TEST_UTIL_H_
