/*
 * For the recorder's lifetime, registers a synchronous logger with the shared log multiplexer. The
 * logger keeps each message it receives under its own mutex. messages and texts both read a copy
 * of that list, so a caller never holds the lock while inspecting it.
 */
#include "testing/clientlog/structured_log_recorder.h"

#include "Shared/Logging/VSPLogMultiplexer.h"
#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace vt_testing {

class StructuredLogRecorder::Logger final : public VSPSyncLogger {
 public:
  void logWithMessage(const VSPLogMessage::Ptr& message) override {
    absl::MutexLock lock(&mu_);
    messages_.push_back(message);
  }
  std::shared_ptr<const VSPLogFilter> filter() const override {
    return nullptr;
  }
  std::vector<VSPLogMessage::Ptr> messages() const {
    absl::MutexLock lock(&mu_);
    return messages_;
  }
  void Clear() {
    absl::MutexLock lock(&mu_);
    messages_.clear();
  }

 private:
  mutable absl::Mutex mu_;
  std::vector<VSPLogMessage::Ptr> messages_ ABSL_GUARDED_BY(mu_);
};

// The same shared pointer that is added here is the one the destructor hands back for removal.
StructuredLogRecorder::StructuredLogRecorder()
    : logger_(std::make_shared<Logger>()) {
  VSPLogMultiplexer::sharedInstance()->addSyncLogger(logger_);
}

StructuredLogRecorder::~StructuredLogRecorder() {
  VSPLogMultiplexer::sharedInstance()->removeSyncLogger(logger_);
}

std::vector<VSPLogMessage::Ptr> StructuredLogRecorder::messages() const {
  return logger_->messages();
}

// Both the texts and messages() come from one copy of the list, so the texts line up with it
// position by position.
std::vector<std::string> StructuredLogRecorder::texts() const {
  std::vector<std::string> texts;
  for (const auto& message : logger_->messages()) {
    // A message without a formatted string becomes an empty text rather than being dropped, which
    // keeps the positions aligned.
    texts.push_back(message->formattedString().value_or(""));
  }
  return texts;
}

void StructuredLogRecorder::Clear() { logger_->Clear(); }

}  // namespace vt_testing
