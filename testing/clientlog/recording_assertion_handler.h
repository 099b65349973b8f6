#ifndef TESTING_CLIENTLOG_RECORDING_ASSERTION_HANDLER_H_
#define TESTING_CLIENTLOG_RECORDING_ASSERTION_HANDLER_H_

#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/foundation/assertion_report.h"

namespace vt_testing {

// For its lifetime, the process's assertion-failure handler: it records each
// report and returns, as a host's release policy does, so that a test sees
// the library's fallback result too:
//
//   vt_testing::RecordingAssertionHandler assertions;
//   stream->writeLogEvent(event, 42);
//   EXPECT_THAT(assertions.descriptions(),
//               ElementsAre("Cannot write to closed output stream."));
//
// Thread-safe.
class RecordingAssertionHandler {
 public:
  RecordingAssertionHandler();
  ~RecordingAssertionHandler();
  RecordingAssertionHandler(const RecordingAssertionHandler&) = delete;
  RecordingAssertionHandler& operator=(const RecordingAssertionHandler&) =
      delete;

  std::vector<platform::AssertionFailure> failures() const;
  std::vector<std::string> descriptions() const;
  void Clear();

 private:
  mutable absl::Mutex mu_;
  std::vector<platform::AssertionFailure> failures_ ABSL_GUARDED_BY(mu_);
  platform::AssertionFailureHandler previous_;
};

}  // namespace vt_testing

#endif  // TESTING_CLIENTLOG_RECORDING_ASSERTION_HANDLER_H_
