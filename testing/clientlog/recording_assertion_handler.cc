/*
 * Installs a recording handler on construction and restores the previous handler on destruction.
 * Every access to failures_ takes mu_, so reports from other threads and reads by the test do not
 * race.
 */
#include "testing/clientlog/recording_assertion_handler.h"

#include <utility>

namespace vt_testing {

RecordingAssertionHandler::RecordingAssertionHandler() {
  // The handler captures `this`, so the object must stay alive until the destructor puts previous_
  // back.
  previous_ = platform::SetAssertionFailureHandler(
      [this](const platform::AssertionFailure& failure) {
        absl::MutexLock lock(&mu_);
        failures_.push_back(failure);
      });
}

RecordingAssertionHandler::~RecordingAssertionHandler() {
  platform::SetAssertionFailureHandler(std::move(previous_));
}

// Returns a copy taken under the lock, so later reports do not change it.
std::vector<platform::AssertionFailure> RecordingAssertionHandler::failures()
    const {
  absl::MutexLock lock(&mu_);
  return failures_;
}

std::vector<std::string> RecordingAssertionHandler::descriptions() const {
  absl::MutexLock lock(&mu_);
  std::vector<std::string> texts;
  for (const auto& failure : failures_) texts.push_back(failure.description);
  return texts;
}

void RecordingAssertionHandler::Clear() {
  absl::MutexLock lock(&mu_);
  failures_.clear();
}

}  // namespace vt_testing
