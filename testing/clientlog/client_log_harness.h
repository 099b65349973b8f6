#ifndef TESTING_CLIENTLOG_CLIENT_LOG_HARNESS_H_
#define TESTING_CLIENTLOG_CLIENT_LOG_HARNESS_H_

// What the tests of the client-log and experiment-flag libraries share: a
// TLYClockProtocol clock that moves only when told to (fake_clock.h), an
// assertion-failure handler that records and returns
// (recording_assertion_handler.h), a recorder of structured log messages
// (structured_log_recorder.h), the fixture mix-in below that holds all of
// them with a temporary folder and the captured shared logger, the client-log
// library's flags read from a real flag store in a temporary folder
// (tallyline_flags_store.h), a flag store that counts the callbacks it still
// owes (tracking_brindle.h), and a fake log-collection endpoint on 127.0.0.1
// (fake_log_endpoint.h) that decodes each gzipped single or batched upload
// into its events and answers from a script: statuses, waits, QoS tiers,
// cookies, garbage, a closed connection, held replies.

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
