#ifndef IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNTELEMETRY_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNTELEMETRY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "google/protobuf/duration.pb.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnDate.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnEmberlogLogger.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnProviderCollaborators.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnSessionManager.h"
#include "iPhone/Shared/Subscriptions/proto/zarn_data.pb.h"
#include "iPhone/Shared/Zarn/Classes/ZarnOAuthManaging.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/foundation/calendar.h"

using SUBSZarnZarnEnabledDates =
    subscriptions::zarn::proto::data::ZarnEnabledDates;

// What the telemetry reads besides its files. The process's by default: the
// default dispatch clock for the timer, the wall clock and the user's
// calendar for today, the desktop OAuth wrapper for the e-mail address, and
// a uniform random source.
struct SUBSZarnTelemetryEnvironment {
  platform::Clock* clock = nullptr;
  std::function<absl::Time()> now;
  std::optional<platform::Calendar> calendar;
  std::shared_ptr<ZarnOAuthManaging> oauth;
  // A uniformly random whole number in [0, bound).
  std::function<int64_t(int64_t bound)> random;
};

// While the VPN service runs, takes a usage snapshot once an hour: records
// today in the enabled-dates file ("ZarnEnabledDates" in Application
// Support), sends an uptime event with the service's uptimes, counters and
// latencies since the previous snapshot, and a service event with the user's
// interaction level and e-mail address. Everything runs on the serial queue
// "com.vantor.zarn.telemetry".
//
// The timer's handler holds the object, and the object its service, so a
// started object lives and fires until stopPeriodicLogging, whoever else
// still holds it. Snapshots already queued when it stops still run.
class SUBSZarnTelemetry final
    : public SUBSZarnTelemetryLogging,
      public std::enable_shared_from_this<SUBSZarnTelemetry> {
 public:
  static constexpr absl::string_view kQueueLabel = "com.vantor.zarn.telemetry";
  static constexpr absl::Duration kInterval = absl::Seconds(3600);
  static constexpr absl::Duration kLeeway = absl::Seconds(10);
  // Dates more than this many days (by daysBetweenDate) from today, and all
  // before them, are pruned.
  static constexpr int64_t kEnabledDatesWindow = 29;

  using Environment = SUBSZarnTelemetryEnvironment;

  // initWithZarnService:countryCode: no timer yet.
  static std::shared_ptr<SUBSZarnTelemetry> Create(
      std::shared_ptr<SUBSZarnVPNService> zarnService,
      std::optional<std::string> countryCode, Environment environment = {});
  ~SUBSZarnTelemetry() override;
  SUBSZarnTelemetry(const SUBSZarnTelemetry&) = delete;
  SUBSZarnTelemetry& operator=(const SUBSZarnTelemetry&) = delete;

  // The first snapshot after a random delay below an hour, then hourly; does
  // nothing while a timer exists.
  void startPeriodicLogging() override;
  // Cancels and drops the timer; does nothing without one.
  void stopPeriodicLogging() override;
  // One snapshot (the timer's handler), on the telemetry queue.
  void logZarnSnapshot();

  // getRandomDelay: a random whole number of milliseconds below `maximum`
  // seconds, in seconds.
  double getRandomDelay(double maximum);
  static SUBSAZarnSessionEvent::UserInteractionLevel
  computeUserInteractionLevel(const SUBSZarnZarnEnabledDates& enabledDates,
                              const VTPDate& today);
  // The enabled dates with today added when it is not the last one, pruned.
  static SUBSZarnZarnEnabledDates updatedEnabledDates(
      SUBSZarnZarnEnabledDates enabledDates, const VTPDate& today);
  static void pruneEnabledDates(SUBSZarnZarnEnabledDates* enabledDates,
                                const VTPDate& today);

  const std::shared_ptr<SUBSZarnVPNService>& zarnService() const {
    return zarnService_;
  }
  const std::shared_ptr<platform::SerialQueue>& serialQueue() const {
    return serialQueue_;
  }
  bool hasTimer() const;
  std::string description() const;

 private:
  SUBSZarnTelemetry(std::shared_ptr<SUBSZarnVPNService> zarnService,
                    std::optional<std::string> countryCode,
                    Environment environment);
  void maybeSchedulePeriodicLog(double delay);
  SUBSZarnZarnEnabledDates readWriteZarnEnabledDatesToday(const VTPDate& today);
  std::string loadDataFromFile(const std::optional<std::string>& file,
                               const std::string& defaultData);
  SUBSZarnZarnSession zarnSessionFromFile(
      const std::optional<std::string>& file);
  void logZarnUptimeMetricsWithZarnSession(const SUBSZarnZarnSession& session);
  void logZarnUserInteractionMetrics(const SUBSZarnZarnEnabledDates& dates,
                                     const VTPDate& today);

  SUBSZarnEmberlogLogger logger_;
  const std::optional<std::string> countryCode_;
  const std::shared_ptr<platform::SerialQueue> serialQueue_;
  const std::shared_ptr<SUBSZarnVPNService> zarnService_;
  Environment environment_;

  mutable absl::Mutex mu_;
  std::shared_ptr<platform::TimerSource> timer_ ABSL_GUARDED_BY(mu_);
};

// convertTimeIntervalToDuration: whole seconds truncated toward zero and the
// remaining nanoseconds truncated toward zero, both with the value's sign;
// NaN gives zero and values beyond the int64 range saturate.
google::protobuf::Duration SUBSDurationFromTimeInterval(double seconds);
// An uptime in seconds as whole seconds, truncated toward zero: NaN and
// negative values give 0, values beyond the uint64 range saturate.
uint64_t SUBSWholeSecondsFromUptime(double seconds);

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNTELEMETRY_H_
