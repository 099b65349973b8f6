#ifndef IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNSESSIONMANAGER_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNSESSIONMANAGER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnEmberlogLogger.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnProviderCollaborators.h"
#include "iPhone/Shared/Subscriptions/proto/zarn_data.pb.h"
#include "platform/foundation/user_defaults.h"

using SUBSZarnZarnSession = subscriptions::zarn::proto::data::ZarnSession;

// What the session manager reads besides its files: the clock, the defaults
// and the crash reports new since the last start. The process's by default.
struct SUBSZarnSessionEnvironment {
  std::function<absl::Time()> now;
  platform::UserDefaults* defaults = nullptr;
  std::function<std::vector<absl::Time>()> crashTimestamps;
};

// Marks the start and the end of a VPN session for the event-collection
// service. The session's identifier lives in the user defaults from a start
// until the next end, so one session spans app reconnections and extension
// restarts; its latest start time lives in the session file ("ZarnSession" in
// Application Support), always replaced atomically so that the telemetry's
// reader sees a whole record.
//
// Its owner calls the session operations on one serial queue; the country
// code may be set from any thread.
class SUBSZarnSessionManager final : public SUBSZarnSessionManaging {
 public:
  static constexpr absl::string_view kSessionIDKey = "zarnSessionID";

  using Environment = SUBSZarnSessionEnvironment;

  // initWithTelemetryLogger:
  explicit SUBSZarnSessionManager(std::shared_ptr<SUBSTelemetryLogging> logger,
                                  Environment environment = {});

  std::optional<std::string> countryCode() const;
  void setCountryCode(std::optional<std::string> countryCode) override;

  void logSessionStart() override;
  void logSessionEnd() override;

  // The record in the session file; an empty record for anything unreadable
  // (a missing file is created empty).
  SUBSZarnZarnSession readZarnSession();
  // Replaces `file` with the record's encoding, atomically; a failure is only
  // logged.
  void writeZarnSession(const SUBSZarnZarnSession& session,
                        const std::optional<std::string>& file);

  std::string description() const;

 private:
  const std::shared_ptr<SUBSTelemetryLogging> logger_;
  Environment environment_;

  mutable absl::Mutex mu_;
  std::optional<std::string> countryCode_ ABSL_GUARDED_BY(mu_);
};

// The whole seconds of `seconds`, truncated toward zero and kept within the
// int32 range; NaN and negative spans (a clock set back) give 0.
int32_t SUBSSessionDurationSeconds(double seconds);

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNSESSIONMANAGER_H_
