#include "testing/clientlog/structured_log_recorder.h"

#include "Shared/Logging/VSPLogMultiplexer.h"

namespace vt_testing {

StructuredLogRecorder::StructuredLogRecorder()
    : logger_(std::make_shared<logging_testing::MessageRecorder>()) {
  VSPLogMultiplexer::sharedInstance()->addSyncLogger(logger_);
}

StructuredLogRecorder::~StructuredLogRecorder() {
  VSPLogMultiplexer::sharedInstance()->removeSyncLogger(logger_);
}

std::vector<VSPLogMessage::Ptr> StructuredLogRecorder::messages() const {
  return logger_->messages();
}

std::vector<std::string> StructuredLogRecorder::texts() const {
  return logger_->texts();
}

void StructuredLogRecorder::Clear() { logger_->Clear(); }

}  // namespace vt_testing
