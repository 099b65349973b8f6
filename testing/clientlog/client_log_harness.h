#ifndef TESTING_CLIENTLOG_CLIENT_LOG_HARNESS_H_
#define TESTING_CLIENTLOG_CLIENT_LOG_HARNESS_H_

#include <memory>

#include "platform/logger/capturing_logger.h"
#include "platform/logger/shared_logger.h"
#include "testing/clientlog/fake_clock.h"
#include "testing/clientlog/recording_assertion_handler.h"
#include "testing/clientlog/structured_log_recorder.h"
#include "testing/temp_dir.h"

namespace vt_testing {

// What a client-log file test works with: a temporary folder for its files, a
// clock that moves only when told to, and the assertion failures, shared
// logger lines and structured messages the code under test makes, all caught
// for the life of the fixture. Inherit it beside ::testing::Test; its members
// are made before the fixture's own. Header-only: the test links `testing`.
class ClientLogHarness {
 protected:
  ScopedTempDir dir_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  RecordingAssertionHandler assertions_;
  std::shared_ptr<platform::logger::CapturingLogger> shared_log_ =
      std::make_shared<platform::logger::CapturingLogger>();
  platform::logger::ScopedSharedLogger scoped_log_{shared_log_};
  StructuredLogRecorder structured_;
};

}  // namespace vt_testing

#endif  // TESTING_CLIENTLOG_CLIENT_LOG_HARNESS_H_
