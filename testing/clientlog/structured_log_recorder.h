#ifndef TESTING_CLIENTLOG_STRUCTURED_LOG_RECORDER_H_
#define TESTING_CLIENTLOG_STRUCTURED_LOG_RECORDER_H_

#include <memory>
#include <string>
#include <vector>

#include "Shared/Logging/VSPLogMessage.h"

namespace vt_testing {

// For its lifetime, a logger of the process's structured-log multiplexer that
// keeps every message, so that a test can check levels, texts and safe
// parameters:
//
//   vt_testing::StructuredLogRecorder logs;
//   stream->writeLogEvent(event, 42);
//   EXPECT_THAT(logs.texts(), Contains(HasSubstr("Failed to write")));
//
// Thread-safe.
class StructuredLogRecorder {
 public:
  StructuredLogRecorder();
  ~StructuredLogRecorder();
  StructuredLogRecorder(const StructuredLogRecorder&) = delete;
  StructuredLogRecorder& operator=(const StructuredLogRecorder&) = delete;

  std::vector<VSPLogMessage::Ptr> messages() const;
  // The formatted texts, in order.
  std::vector<std::string> texts() const;
  void Clear();

 private:
  class Logger;
  std::shared_ptr<Logger> logger_;
};

}  // namespace vt_testing

#endif  // TESTING_CLIENTLOG_STRUCTURED_LOG_RECORDER_H_
