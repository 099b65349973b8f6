/*
 * Builds and sends an hourly usage snapshot of the VPN service. A timer on the object's serial
 * queue calls logZarnSnapshot. That call fixes today's date and queues the rest: the enabled-dates
 * file is read, updated and rewritten, the session file gives the session identifier, and then an
 * uptime event and a service event go to the logger. The timer's handler and each queued block
 * hold the object, which keeps it alive while they are pending. The timer pointer is guarded by a
 * lock. Free helpers convert double seconds into protobuf durations and whole seconds, saturating
 * instead of overflowing.
 */
#include "iPhone/Shared/Subscriptions/SUBSZarnTelemetry.h"

#include <cmath>
#include <limits>
#include <utility>

#include "absl/random/random.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "iPhone/Shared/Subscriptions/AppGroupContainer.h"
#include "iPhone/Shared/Subscriptions/SUBSRecordFiles.h"
#include "iPhone/Shared/Zarn/Classes/SUBSZarnDesktopOAuthWrapper.h"
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/object.h"

namespace {

// The process's generator, shared by every telemetry object.
struct RandomSource {
  absl::Mutex mu;
  absl::BitGen gen ABSL_GUARDED_BY(mu);
};

// absl::BitGen is not safe for concurrent use, so every draw takes the lock. The source is
// allocated once and never deleted, so it outlives any telemetry object.
int64_t UniformRandom(int64_t bound) {
  static RandomSource* const source = new RandomSource;
  absl::MutexLock lock(&source->mu);
  return absl::Uniform<int64_t>(source->gen, 0, bound);
}

// Appends one Duration per value, in order. An empty list leaves the repeated field empty.
void AddDurations(
    const std::vector<double>& seconds,
    google::protobuf::RepeatedPtrField<google::protobuf::Duration>* durations) {
  for (double value : seconds)
    *durations->Add() = SUBSDurationFromTimeInterval(value);
}

}  // namespace

google::protobuf::Duration SUBSDurationFromTimeInterval(double seconds) {
  google::protobuf::Duration duration;
  // NaN has no integer value, so it gives the zero duration.
  if (std::isnan(seconds)) return duration;
  // 2^63 is the first double beyond the int64 range.
  constexpr double kLimit = 9223372036854775808.0;
  // Comparing before the cast keeps the conversion defined. For example, 1e300 gives INT64_MAX
  // seconds and 0 nanos.
  if (seconds >= kLimit || seconds <= -kLimit) {
    duration.set_seconds(seconds > 0 ? std::numeric_limits<int64_t>::max()
                                     : std::numeric_limits<int64_t>::min());
    return duration;
  }
  // Truncating both parts toward zero gives them the same sign. For example, -1.5 gives -1 s and
  // -500000000 ns. The fraction comes from the double, so 2.3 gives 299999999 ns because 2.3 is
  // stored just below itself.
  const double whole = std::trunc(seconds);
  duration.set_seconds(static_cast<int64_t>(whole));
  duration.set_nanos(static_cast<int32_t>(std::trunc((seconds - whole) * 1e9)));
  return duration;
}

uint64_t SUBSWholeSecondsFromUptime(double seconds) {
  // Zero and below, and NaN, give 0; 59.99 gives 59.
  if (std::isnan(seconds) || seconds <= 0) return 0;
  // 2^64 is the first double beyond the uint64 range.
  if (seconds >= 18446744073709551616.0) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(seconds);
}

std::shared_ptr<SUBSZarnTelemetry> SUBSZarnTelemetry::Create(
    std::shared_ptr<SUBSZarnVPNService> zarnService,
    std::optional<std::string> countryCode, Environment environment) {
  // The constructor is private so every object is owned by a shared_ptr, which shared_from_this in
  // the handlers needs.
  return std::shared_ptr<SUBSZarnTelemetry>(new SUBSZarnTelemetry(
      std::move(zarnService), std::move(countryCode), std::move(environment)));
}

SUBSZarnTelemetry::SUBSZarnTelemetry(
    std::shared_ptr<SUBSZarnVPNService> zarnService,
    std::optional<std::string> countryCode, Environment environment)
    : countryCode_(std::move(countryCode)),
      serialQueue_(platform::SerialQueue::Create(kQueueLabel.data())),
      zarnService_(std::move(zarnService)),
      environment_(std::move(environment)) {
  // Fills each collaborator left empty with the process's default, so later code can use them all
  // without null checks.
  if (environment_.clock == nullptr) {
    environment_.clock = &platform::DefaultClock();
  }
  if (!environment_.now) environment_.now = [] { return absl::Now(); };
  if (!environment_.calendar.has_value()) {
    environment_.calendar = platform::Calendar::currentCalendar();
  }
  if (environment_.oauth == nullptr) {
    environment_.oauth = SUBSZarnDesktopOAuthWrapper::sharedInstance();
  }
  // UniformRandom matches the [0, bound) contract of the random member.
  if (!environment_.random) environment_.random = UniformRandom;
}

// Drops any timer still held.
SUBSZarnTelemetry::~SUBSZarnTelemetry() { stopPeriodicLogging(); }

std::string SUBSZarnTelemetry::description() const {
  return absl::StrCat("<SUBSZarnTelemetry: ", platform::AddressText(this), ">");
}

bool SUBSZarnTelemetry::hasTimer() const {
  absl::MutexLock lock(&mu_);
  return timer_ != nullptr;
}

// Works in whole milliseconds. For example, maximum 3600 gives bound 3600000, and a draw of
// 1200000 gives 1200.0 seconds. A maximum under a millisecond, or NaN (the negated comparison
// catches it), gives 0. The bound is capped before the cast so it stays inside int64.
double SUBSZarnTelemetry::getRandomDelay(double maximum) {
  const double bound = std::floor(maximum * 1000);
  if (!(bound >= 1)) return 0;
  const int64_t limit = bound >= 9.0e18 ? int64_t{9000000000000000000}
                                        : static_cast<int64_t>(bound);
  return static_cast<double>(environment_.random(limit)) / 1000;
}

void SUBSZarnTelemetry::startPeriodicLogging() {
  // The random start spreads the first snapshot of many devices across the hour.
  maybeSchedulePeriodicLog(getRandomDelay(absl::ToDoubleSeconds(kInterval)));
}

void SUBSZarnTelemetry::maybeSchedulePeriodicLog(double delay) {
  // The check and the store of timer_ happen under one lock, so concurrent starts make at most one
  // timer.
  absl::MutexLock lock(&mu_);
  if (timer_ != nullptr) return;
  ZarnLog(
      "[%@] Schedule periodic log to run in: %f seconds and every %f seconds "
      "after.",
      description(), delay, absl::ToDoubleSeconds(kInterval));
  // startTimerRepeatedlyWithFireDate:timeInterval:runLoopMode:
  std::shared_ptr<platform::TimerSource> timer =
      platform::TimerSource::Create(serialQueue_, *environment_.clock);
  if (timer == nullptr) return;
  // The first fire comes after `delay`, rounded to milliseconds, then every kInterval, with
  // kLeeway of slack.
  timer->SetTimer(absl::Milliseconds(std::llround(delay * 1000)), kInterval,
                  kLeeway);
  // The handler holds a strong reference, so the timer keeps the object alive until it is
  // cancelled.
  timer->SetEventHandler(
      [self = shared_from_this()] { self->logZarnSnapshot(); });
  timer->Resume();
  timer_ = std::move(timer);
}

void SUBSZarnTelemetry::stopPeriodicLogging() {
  std::shared_ptr<platform::TimerSource> timer;
  {
    absl::MutexLock lock(&mu_);
    // The timer is taken out under the lock, so a concurrent start sees no timer and a second stop
    // finds nothing to cancel.
    timer = std::move(timer_);
    timer_ = nullptr;
  }
  // Cancelling releases the handler, and with it perhaps the last hold on
  // this object: the timer is cancelled outside the lock for that reason.
  if (timer != nullptr) timer->Cancel();
}

void SUBSZarnTelemetry::logZarnSnapshot() {
  ZarnLog("[%@] Logging Zarn telemetry snapshot.", description());
  // Today is computed from the injected clock and calendar when the snapshot is requested, and the
  // queued work uses that date.
  const VTPDate today =
      VTPDateToday(environment_.now(), *environment_.calendar);
  // The file work and the events run as a separate block on the serial queue. When called from the
  // timer, this block queues behind the handler that is running.
  serialQueue_->Async([self = shared_from_this(), today] {
    const SUBSZarnZarnEnabledDates enabledDates =
        self->readWriteZarnEnabledDatesToday(today);
    const SUBSZarnZarnSession session = self->zarnSessionFromFile(
        AppGroupContainer::vantorLumoraZarnSessionFilePath());
    self->logZarnUptimeMetricsWithZarnSession(session);
    self->logZarnUserInteractionMetrics(enabledDates, today);
  });
}

// Returns the file's bytes if it exists and reads. If the path is absent, or the read fails, it
// returns defaultData. A missing file at a known path is first created holding defaultData, so the
// next read finds it.
std::string SUBSZarnTelemetry::loadDataFromFile(
    const std::optional<std::string>& file, const std::string& defaultData) {
  const platform::FileManager& files = platform::FileManager::defaultManager();
  if (file.has_value() && files.fileExistsAtPath(*file)) {
    std::string bytes;
    // A path that exists but cannot be read, such as a directory, lands here. The log names the
    // path, and the caller gets the default.
    if (platform::ErrorPtr error = platform::ReadDataFromFile(*file, &bytes)) {
      ZarnLog("[%@] Error while reading data from %@: %@.", description(),
              *file, error);
      return defaultData;
    }
    return bytes;
  }
  if (file.has_value()) {
    files.createFileAtPath(*file, defaultData, kSUBSRecordFileMode);
  }
  return defaultData;
}

// Reads the session record and falls back to an empty session (empty identifier) when the bytes do
// not parse.
SUBSZarnZarnSession SUBSZarnTelemetry::zarnSessionFromFile(
    const std::optional<std::string>& file) {
  const std::string bytes =
      loadDataFromFile(file, SUBSZarnZarnSession().SerializeAsString());
  SUBSZarnZarnSession session;
  if (platform::ErrorPtr error = SUBSParseRecord(bytes, &session)) {
    ZarnLog("[%@] Error while parsing ZarnSession from %@: %@.", description(),
            file.value_or("(null)"), error);
    return SUBSZarnZarnSession();
  }
  return session;
}

SUBSZarnZarnEnabledDates SUBSZarnTelemetry::readWriteZarnEnabledDatesToday(
    const VTPDate& today) {
  const std::optional<std::string> file =
      AppGroupContainer::vantorLumoraZarnEnabledDatesFilePath();
  const std::string bytes =
      loadDataFromFile(file, SUBSZarnZarnEnabledDates().SerializeAsString());
  SUBSZarnZarnEnabledDates enabledDates;
  // Unparseable bytes are discarded. Counting then starts again from an empty list, and the clean
  // list overwrites the file below.
  if (platform::ErrorPtr error = SUBSParseRecord(bytes, &enabledDates)) {
    ZarnLog("[%@] Error while parsing ZarnEnabledDates from %@: %@.",
            description(), file.value_or("(null)"), error);
    enabledDates.Clear();
  }
  enabledDates = updatedEnabledDates(std::move(enabledDates), today);
  // The file is rewritten on every snapshot, even when today was already stored. With no path,
  // SUBSNoFileError takes the write's place so the failure is logged as "(null)".
  platform::ErrorPtr error =
      file.has_value()
          ? platform::WriteDataToFileAtomically(
                *file, enabledDates.SerializeAsString(), kSUBSRecordFileMode)
          : SUBSNoFileError();
  if (error != nullptr) {
    ZarnLog("[%@] Error while writing ZarnEnabledDates data into %@: %@.",
            description(), file.value_or("(null)"), error);
  }
  return enabledDates;
}

SUBSZarnZarnEnabledDates SUBSZarnTelemetry::updatedEnabledDates(
    SUBSZarnZarnEnabledDates enabledDates, const VTPDate& today) {
  const int n = enabledDates.zarnenableddates_size();
  // Appends today only when it is not already the last entry, so several snapshots on one day
  // store it once. Pruning runs only after an append.
  if (n == 0 || !VTPDateEqual(enabledDates.zarnenableddates(n - 1), today)) {
    *enabledDates.add_zarnenableddates() = today;
    pruneEnabledDates(&enabledDates, today);
  }
  return enabledDates;
}

void SUBSZarnTelemetry::pruneEnabledDates(
    SUBSZarnZarnEnabledDates* enabledDates, const VTPDate& today) {
  auto* dates = enabledDates->mutable_zarnenableddates();
  int first = 0;
  // Removes only a leading run of dates whose daysBetween from today is at least 29. daysBetween
  // counts calendar days plus one, so 28 days back gives 29 and is pruned, while 27 back gives 28
  // and stays. The first date inside the window ends the run, so later dates stay whatever their
  // distance.
  while (first < dates->size() &&
         VTPDateDaysBetweenDate(dates->Get(first), today) >=
             kEnabledDatesWindow) {
    ++first;
  }
  dates->DeleteSubrange(0, first);
}

SUBSAZarnSessionEvent::UserInteractionLevel
SUBSZarnTelemetry::computeUserInteractionLevel(
    const SUBSZarnZarnEnabledDates& enabledDates, const VTPDate& today) {
  const int n = enabledDates.zarnenableddates_size();
  // High needs six dates with the sixth from last within daysBetween 8 of today, that is, at most
  // seven calendar days away. For example, {-5..0} gives 6 → High, and {-8,-4,-3,-2,-1,0} gives 9
  // → not High.
  if (n >= 6 && VTPDateDaysBetweenDate(enabledDates.zarnenableddates(n - 6),
                                       today) <= 8) {
    return SUBSAZarnSessionEvent::High;
  }
  // Med needs four dates and only looks at the last one. For example, {-20,-19,-18,-17,-8}: the
  // last gives daysBetween 9, so the level falls to Low.
  if (n >= 4 &&
      VTPDateDaysBetweenDate(enabledDates.zarnenableddates(n - 1), today) < 9) {
    return SUBSAZarnSessionEvent::Med;
  }
  // Any stored date at all gives Low. An empty list gives UnknownLevel.
  if (n > 0) return SUBSAZarnSessionEvent::Low;
  return SUBSAZarnSessionEvent::UnknownLevel;
}

void SUBSZarnTelemetry::logZarnUptimeMetricsWithZarnSession(
    const SUBSZarnZarnSession& session) {
  const std::shared_ptr<const ZarnTelemetry> telemetry =
      zarnService_ != nullptr ? zarnService_->collectTelemetry() : nullptr;
  SUBSAZarnSessionEvent event;
  event.set_eventtype(SUBSAZarnSessionEvent::UptimeEvent);
  event.set_zarnvisible(true);
  event.set_usertogglestatus(true);
  // An empty session gives an empty identifier, which is still set on the event.
  event.set_sessionid(session.sessionid());
  if (countryCode_.has_value()) event.set_countrycode(*countryCode_);
  if (telemetry != nullptr) {
    // Uptimes are truncated to whole seconds. For example, 3600.9 gives 3600.
    event.set_zarnserviceuptimedurationsecs(
        SUBSWholeSecondsFromUptime(telemetry->zarnServiceUptime()));
    event.set_networkuptimedurationsecs(
        SUBSWholeSecondsFromUptime(telemetry->networkUptime()));
    event.set_zarnconnectionuptimedurationsecs(
        SUBSWholeSecondsFromUptime(telemetry->zarnConnectionUptime()));
    // The counts keep their low 32 bits.
    event.set_successfulrekeycount(
        static_cast<uint32_t>(telemetry->successfulRekeys()));
    event.set_disconnectioncount(
        static_cast<uint32_t>(telemetry->disconnectionCount()));
    event.set_networkswitches(
        static_cast<uint32_t>(telemetry->networkSwitches()));
    // Each latency list maps onto its own event field. The egress latencies go into
    // keymanagerlatency.
    AddDurations(telemetry->authLatency(), event.mutable_authlatency());
    AddDurations(telemetry->oauthLatency(), event.mutable_oauthlatency());
    AddDurations(telemetry->egressLatency(), event.mutable_keymanagerlatency());
    AddDurations(telemetry->ulmetLatency(), event.mutable_ulmetlatency());
    AddDurations(telemetry->disconnectionDurations(),
                 event.mutable_disconnectiondurations());
  } else {
    // A service that gives no snapshot has nothing to report: zero values.
    event.set_zarnserviceuptimedurationsecs(0);
    event.set_networkuptimedurationsecs(0);
    event.set_zarnconnectionuptimedurationsecs(0);
    event.set_successfulrekeycount(0);
    event.set_disconnectioncount(0);
    event.set_networkswitches(0);
  }
  logger_.logTelemetryEvent(SUBSWrapZarnSessionEvent(std::move(event)));
}

void SUBSZarnTelemetry::logZarnUserInteractionMetrics(
    const SUBSZarnZarnEnabledDates& dates, const VTPDate& today) {
  SUBSAZarnSessionEvent event;
  event.set_eventtype(SUBSAZarnSessionEvent::ServiceEvent);
  event.set_userinteractionlevel(computeUserInteractionLevel(dates, today));
  // The event is copied into the completion and changed there, because the email is only known
  // when the completion runs. A failed lookup is logged, and the event is still sent with the
  // email "unknown".
  environment_.oauth->userEmailWithCompletion(
      // The wrapper answers before it returns; a manager that answers later
      // must not find the event gone.
      [self = shared_from_this(), event](std::optional<std::string> email,
                                         platform::ErrorPtr error) mutable {
        if (error != nullptr) {
          ZarnLog("[%@] Error while getting user email.", self->description());
        }
        event.set_email(email.value_or("unknown"));
        self->logger_.logTelemetryEvent(
            SUBSWrapZarnSessionEvent(std::move(event)));
      });
}
