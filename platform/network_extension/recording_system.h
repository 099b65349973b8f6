#ifndef PLATFORM_NETWORK_EXTENSION_RECORDING_SYSTEM_H_
#define PLATFORM_NETWORK_EXTENSION_RECORDING_SYSTEM_H_

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/functional/any_invocable.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "platform/foundation/error.h"
#include "platform/network_extension/system_driver.h"

namespace platform::testing {

// The system's side of a driven provider, for tests: records what the
// provider asked and what its entries answered, in order, and plays the user
// in front of its alerts.
class RecordingSystem final : public PacketTunnelSystemDriver::Observer {
 public:
  struct Event {
    enum Kind {
      kStartCompleted,
      kStopCompleted,
      kSleepCompleted,
      kTunnelCancelled,
      kMessageDisplayed,
    };
    Kind kind;
    ErrorPtr error;       // kStartCompleted, kTunnelCancelled
    std::string message;  // kMessageDisplayed
  };

  // How the user answers later alerts: at once with `answer`, or (nullopt,
  // the default) not until AnswerAlert.
  void SetAlertAnswer(std::optional<bool> answer);
  // Dismisses the oldest alert still shown with `acknowledged`; false when
  // none is shown.
  bool AnswerAlert(bool acknowledged);

  std::vector<Event> events() const;
  std::vector<Event> events(Event::Kind kind) const;
  // Blocks until `count` events of `kind` were recorded; false when `limit`
  // of real time passed first (a safety net, never a timing check).
  bool WaitFor(Event::Kind kind, size_t count = 1,
               absl::Duration limit = absl::Seconds(30)) const;

  void TunnelStartCompleted(ErrorPtr error) override;
  void TunnelStopCompleted() override;
  void SleepCompleted() override;
  void TunnelCancelled(ErrorPtr error) override;
  void MessageDisplayed(std::string message,
                        absl::AnyInvocable<void(bool)> dismissed) override;

 private:
  void Record(Event event);
  size_t CountLocked(Event::Kind kind) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  mutable base::Mutex mu_;
  mutable base::CondVar changed_;
  std::vector<Event> events_ ABSL_GUARDED_BY(mu_);
  std::optional<bool> alert_answer_ ABSL_GUARDED_BY(mu_);
  std::deque<absl::AnyInvocable<void(bool)>> shown_alerts_ ABSL_GUARDED_BY(mu_);
};

}  // namespace platform::testing

#endif  // PLATFORM_NETWORK_EXTENSION_RECORDING_SYSTEM_H_
