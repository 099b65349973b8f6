/*
 * Drives the telemetry with a virtual timer clock, a settable wall clock in UTC, a fixed random
 * draw, and fake service and OAuth objects. What it sends is read back from a recorded event log.
 * The home directory is a temporary one, so the enabled-dates and session files land under its
 * .local/share. The tests cover the daily growth and pruning of enabled dates, the interaction
 * levels, date arithmetic, the timer's schedule and its hold on the object, the fields of both
 * events, and the fallbacks for garbage, unreadable or placeless files.
 */
#include "iPhone/Shared/Subscriptions/SUBSZarnTelemetry.h"

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnDefaultCollaborators.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/event_log/event_log.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "privacy/net/tundra/proto/tundra_telemetry.pb.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::ElementsAre;

VTPDate Date(int year, int month, int day) {
  VTPDate date;
  date.set_year(year);
  date.set_month(month);
  date.set_day(day);
  return date;
}

// The day `offset` days after 2024-05-20.
VTPDate DayFrom(int offset) {
  // CivilDay arithmetic crosses month and year ends, so negative and large offsets give valid
  // dates.
  const absl::CivilDay day = absl::CivilDay(2024, 5, 20) + offset;
  return Date(static_cast<int>(day.year()), day.month(), day.day());
}

SUBSZarnZarnEnabledDates Dates(std::vector<int> offsets) {
  SUBSZarnZarnEnabledDates dates;
  for (int offset : offsets) *dates.add_zarnenableddates() = DayFrom(offset);
  return dates;
}

// Maps each stored date back to its offset from 2024-05-20, so expectations read as small
// integers.
std::vector<int> Offsets(const SUBSZarnZarnEnabledDates& dates) {
  std::vector<int> offsets;
  for (const VTPDate& date : dates.zarnenableddates()) {
    offsets.push_back(
        static_cast<int>(absl::CivilDay(date.year(), date.month(), date.day()) -
                         absl::CivilDay(2024, 5, 20)));
  }
  return offsets;
}

class FakeService final : public SUBSZarnVPNService {
 public:
  void setDelegate(std::weak_ptr<ZarnServiceDelegate>) override {}
  void start() override {}
  void stop() override {}
  void setIPGeoLevel(privacy::zarn::IpGeoLevel) override {}
  // Snapshots are read on the telemetry queue while the test may Set from its own thread, so both
  // sides lock.
  std::shared_ptr<const ZarnTelemetry> collectTelemetry() override {
    absl::MutexLock lock(&mu_);
    return snapshot_;
  }
  void Set(std::shared_ptr<const ZarnTelemetry> snapshot) {
    absl::MutexLock lock(&mu_);
    snapshot_ = std::move(snapshot);
  }

 private:
  absl::Mutex mu_;
  // The default snapshot has zero counts and uptimes and empty lists, so a test without Set sees a
  // quiet period.
  std::shared_ptr<const ZarnTelemetry> snapshot_ ABSL_GUARDED_BY(mu_) =
      std::make_shared<ZarnTelemetry>(privacy::tundra::TundraTelemetry(), 0, 0,
                                      0, std::vector<double>(), 0);
};

class FakeOAuth final : public ZarnOAuthManaging {
 public:
  // Answers synchronously, so the service event is logged before the queued snapshot block
  // returns.
  void oauthTokenWithCompletion(Completion completion) override {
    completion(std::nullopt, nullptr);
  }
  void userEmailWithCompletion(Completion completion) override {
    if (fail) {
      completion(std::nullopt, platform::Error::Create("com.vantor.zarn", 16));
    } else {
      completion(email, nullptr);
    }
  }
  std::atomic<bool> fail{false};
  std::optional<std::string> email;  // set before the telemetry runs
};

class TelemetryTest : public ::testing::Test {
 protected:
  // Every collaborator is injected, so the constructor's process defaults are never used.
  TelemetryTest() {
    SUBSZarnTelemetry::Environment environment;
    environment.clock = &clock_;
    environment.now = [this] { return absl::FromUnixSeconds(seconds_.load()); };
    environment.calendar = platform::Calendar(absl::UTCTimeZone());
    environment.oauth = oauth_;
    environment.random = [this](int64_t bound) {
      // Checks the telemetry always asks for a delay below one hour in milliseconds: 3600 seconds
      // × 1000.
      EXPECT_EQ(bound, 3600000);
      return random_.load();
    };
    telemetry_ = SUBSZarnTelemetry::Create(service_, "CH", environment);
  }
  // The started timer holds the object, so the object is only freed after it is stopped.
  ~TelemetryTest() override {
    if (telemetry_ != nullptr) telemetry_->stopPeriodicLogging();
  }

  // Moves the wall clock to noon of the day `offset` days after 2024-05-20.
  void SetDay(int offset) {
    // Noon keeps the UTC calendar day fixed, whatever rounding happens around the time.
    seconds_ = absl::ToUnixSeconds(absl::FromCivil(
        absl::CivilSecond(absl::CivilDay(2024, 5, 20) + offset) + 12 * 3600,
        absl::UTCTimeZone()));
  }
  // Waits until the snapshots queued so far, and the work they queue, ran.
  void Flush() {
    // A snapshot run on the queue queues its work behind itself. The first Sync waits for the
    // snapshot, and the second waits for what it queued.
    telemetry_->serialQueue()->Sync([] {});
    telemetry_->serialQueue()->Sync([] {});
  }
  void Snapshot() {
    // Runs logZarnSnapshot on the telemetry queue, as the timer does.
    telemetry_->serialQueue()->Sync([this] { telemetry_->logZarnSnapshot(); });
    Flush();
  }
  std::string EnabledDatesFile() const {
    return temp_.Child(".local/share/ZarnEnabledDates");
  }
  SUBSZarnZarnEnabledDates FileDates() const {
    std::string bytes;
    EXPECT_EQ(platform::ReadDataFromFile(EnabledDatesFile(), &bytes), nullptr);
    SUBSZarnZarnEnabledDates dates;
    EXPECT_TRUE(dates.ParseFromString(bytes));
    return dates;
  }
  std::vector<SUBSAZarnSessionEvent> Events() const {
    std::vector<SUBSAZarnSessionEvent> events;
    // Each record is one event, in send order: uptime, then service, for every snapshot.
    for (const platform::EventLogRecord& record : recorder_.records()) {
      SUBSAVantorLumoraExtension root;
      EXPECT_TRUE(root.ParseFromString(record.payload));
      events.push_back(root.mobileevent().zarnsession());
    }
    return events;
  }

  vt_testing::ScopedTempDir temp_;
  // Redirects the home directory, so the telemetry's files go under the temporary directory and
  // each test starts with none.
  platform::ScopedHomeDirectory home_{temp_.path()};
  platform::ScopedEventLogRecorder recorder_;
  vt_testing::ScopedLogCapture logs_;
  platform::VirtualClock clock_;
  std::atomic<int64_t> seconds_{0};
  std::atomic<int64_t> random_{0};
  std::shared_ptr<FakeService> service_ = std::make_shared<FakeService>();
  std::shared_ptr<FakeOAuth> oauth_ = std::make_shared<FakeOAuth>();
  std::shared_ptr<SUBSZarnTelemetry> telemetry_;
};

TEST_F(TelemetryTest, EnabledDatesGrowOnceADayAndGiveTheLevel) {
  // Day 0 with an empty file: one date, and one date gives Low.
  SetDay(0);
  Snapshot();
  EXPECT_THAT(Offsets(FileDates()), ElementsAre(0));
  EXPECT_EQ(Events().back().userinteractionlevel(), SUBSAZarnSessionEvent::Low);

  // Again the same day: stored once, the file rewritten all the same.
  ASSERT_EQ(platform::FileManager::defaultManager().removeItemAtPath(
                EnabledDatesFile()),
            nullptr);
  ASSERT_EQ(platform::WriteDataToFileAtomically(
                EnabledDatesFile(), Dates({0}).SerializeAsString(), 0600),
            nullptr);
  // The file already ends with today, so the snapshot stores it once more at most.
  Snapshot();
  EXPECT_THAT(Offsets(FileDates()), ElementsAre(0));

  // Day 3 is the fourth date and is today, giving Med. Day 5 is the sixth date, and the sixth from
  // last (day 0) is daysBetween 6 away, giving High.
  for (int day = 1; day <= 5; ++day) {
    SetDay(day);
    Snapshot();
    EXPECT_EQ(Events().back().userinteractionlevel(),
              day >= 5   ? SUBSAZarnSessionEvent::High
              : day >= 3 ? SUBSAZarnSessionEvent::Med
                         : SUBSAZarnSessionEvent::Low)
        << day;
  }
  EXPECT_THAT(Offsets(FileDates()), ElementsAre(0, 1, 2, 3, 4, 5));

  // A month later only today is left.
  SetDay(40);
  Snapshot();
  EXPECT_THAT(Offsets(FileDates()), ElementsAre(40));
}

TEST_F(TelemetryTest, PruningDropsEverythingBeforeTheFirstDateInTheWindow) {
  struct Case {
    std::vector<int> dates;
    std::vector<int> kept;
  } cases[] = {
      {{-28, 0}, {0}},                      // d = 29: pruned
      {{-27, 0}, {-27, 0}},                 // d = 28: kept
      {{-40, -27, -35, 0}, {-27, -35, 0}},  // later dates stay, whatever
      {{5, 0}, {5, 0}},                     // the future counts by its distance
      {{30, 0}, {0}},
  };
  // Pruning is called directly with day 0 as today, without the file or a snapshot.
  for (const Case& c : cases) {
    SUBSZarnZarnEnabledDates dates = Dates(c.dates);
    SUBSZarnTelemetry::pruneEnabledDates(&dates, DayFrom(0));
    EXPECT_EQ(Offsets(dates), c.kept) << ::testing::PrintToString(c.dates);
  }
}

TEST_F(TelemetryTest, UserInteractionLevels) {
  struct Case {
    std::vector<int> dates;
    SUBSAZarnSessionEvent::UserInteractionLevel level;
  } cases[] = {
      {{}, SUBSAZarnSessionEvent::UnknownLevel},
      {{0}, SUBSAZarnSessionEvent::Low},
      {{-2, -1, 0}, SUBSAZarnSessionEvent::Low},
      {{-3, -2, -1, 0}, SUBSAZarnSessionEvent::Med},
      {{-4, -3, -2, -1, 0}, SUBSAZarnSessionEvent::Med},
      {{-5, -4, -3, -2, -1, 0}, SUBSAZarnSessionEvent::High},
      {{-7, -4, -3, -2, -1, 0}, SUBSAZarnSessionEvent::High},  // d = 8
      {{-8, -4, -3, -2, -1, 0}, SUBSAZarnSessionEvent::Med},   // d = 9
      {{-20, -19, -18, -17, -8}, SUBSAZarnSessionEvent::Low},  // d = 9
      {{-20, -19, -18, -17, -7}, SUBSAZarnSessionEvent::Med},  // d = 8
      {{7, 4, 3, 2, 1, 0}, SUBSAZarnSessionEvent::High},       // |d| counts
  };
  // Each case passes its dates in the given order, which is how they sit in the file. Only
  // positions from the end matter.
  for (const Case& c : cases) {
    EXPECT_EQ(SUBSZarnTelemetry::computeUserInteractionLevel(Dates(c.dates),
                                                             DayFrom(0)),
              c.level)
        << ::testing::PrintToString(c.dates);
  }
}

TEST(ZarnDateTest, DaysBetweenCountsCalendarDaysPlusOne) {
  // Same day gives 1. Each calendar day apart, in either direction and across a year end, adds
  // one.
  EXPECT_EQ(VTPDateDaysBetweenDate(Date(2024, 3, 10), Date(2024, 3, 10)), 1);
  EXPECT_EQ(VTPDateDaysBetweenDate(Date(2024, 3, 9), Date(2024, 3, 10)), 2);
  EXPECT_EQ(VTPDateDaysBetweenDate(Date(2024, 3, 11), Date(2024, 3, 10)), 2);
  EXPECT_EQ(VTPDateDaysBetweenDate(Date(2024, 3, 3), Date(2024, 3, 10)), 8);
  EXPECT_EQ(VTPDateDaysBetweenDate(Date(2023, 12, 31), Date(2024, 1, 1)), 2);
  // Today in the calendar's own zone.
  absl::TimeZone tokyo;
  // 20:00 UTC is already the next morning in Tokyo, so today follows the calendar's zone. The
  // check is skipped when the zone data cannot load.
  if (absl::LoadTimeZone("Asia/Tokyo", &tokyo)) {
    const VTPDate today =
        VTPDateToday(absl::FromCivil(absl::CivilSecond(2024, 5, 20, 20, 0, 0),
                                     absl::UTCTimeZone()),
                     platform::Calendar(tokyo));
    EXPECT_TRUE(VTPDateEqual(today, Date(2024, 5, 21)));
  }
}

TEST_F(TelemetryTest, FirstSnapshotAfterTheRandomDelayThenHourly) {
  SetDay(0);
  // 1200000 ms gives a first fire after exactly 1200 seconds.
  random_ = 1200000;
  telemetry_->startPeriodicLogging();
  EXPECT_TRUE(logs_.Contains(
      "Schedule periodic log to run in: 1200.000000 seconds and every "
      "3600.000000 seconds after."));
  // A second start while scheduled changes nothing.
  telemetry_->startPeriodicLogging();
  EXPECT_EQ(logs_.Count("Schedule periodic log"), 1);
  // One pending alarm shows that the second start made no timer of its own.
  EXPECT_EQ(clock_.pending_alarms(), 1u);

  // One second short of the delay, nothing has fired. The last second brings the first snapshot.
  clock_.Advance(absl::Seconds(1199));
  Flush();
  EXPECT_EQ(recorder_.records().size(), 0u);
  clock_.Advance(absl::Seconds(1));
  Flush();
  EXPECT_EQ(recorder_.records().size(), 2u);  // uptime, then service
  EXPECT_EQ(logs_.Count("Logging Zarn telemetry snapshot."), 1);
  // The next snapshot comes a full interval after the first, not after the start.
  clock_.Advance(absl::Seconds(3599));
  Flush();
  EXPECT_EQ(recorder_.records().size(), 2u);
  clock_.Advance(absl::Seconds(1));
  Flush();
  EXPECT_EQ(recorder_.records().size(), 4u);

  // Stopped, nothing fires any more, and the timer lets the object go.
  std::weak_ptr<SUBSZarnTelemetry> weak = telemetry_;
  telemetry_->stopPeriodicLogging();
  EXPECT_FALSE(telemetry_->hasTimer());
  // Stopping released the handler's reference, so dropping the test's reference frees the object,
  // and later time passes without events.
  telemetry_.reset();
  clock_.Advance(absl::Seconds(7200));
  EXPECT_EQ(recorder_.records().size(), 4u);
  EXPECT_TRUE(weak.expired());
}

TEST_F(TelemetryTest, TheTimerKeepsAStartedObjectAlive) {
  // A zero delay lets the first fire come with the first advance.
  random_ = 0;
  telemetry_->startPeriodicLogging();
  std::weak_ptr<SUBSZarnTelemetry> weak = telemetry_;
  std::shared_ptr<SUBSZarnTelemetry> kept = std::move(telemetry_);
  kept.reset();
  // Only the timer's handler still holds the object here.
  ASSERT_FALSE(weak.expired());
  clock_.Advance(absl::Seconds(1));
  weak.lock()->serialQueue()->Sync([] {});
  weak.lock()->serialQueue()->Sync([] {});
  EXPECT_EQ(recorder_.records().size(), 2u);
  // The temporary from lock() is the last reference. It goes away at the end of this statement,
  // because stop has dropped the handler.
  weak.lock()->stopPeriodicLogging();
  EXPECT_TRUE(weak.expired());
}

TEST_F(TelemetryTest, UptimeEventCarriesTheServicesSnapshot) {
  privacy::tundra::TundraTelemetry tundra;
  tundra.set_successful_rekeys(3);
  tundra.set_network_switches(4);
  auto add =
      [](google::protobuf::RepeatedPtrField<google::protobuf::Duration>* list,
         int64_t seconds, int32_t nanos) {
        google::protobuf::Duration* d = list->Add();
        d->set_seconds(seconds);
        d->set_nanos(nanos);
      };
  add(tundra.mutable_auth_latency(), 1, 500000000);
  add(tundra.mutable_egress_latency(), 2, 0);
  add(tundra.mutable_oauth_latency(), 3, 0);
  add(tundra.mutable_ulmet_latency(), 4, 250000000);
  // The disconnection count 0x100000002 checks that only the low 32 bits (2) are kept. The uptimes
  // check truncation toward zero.
  service_->Set(std::make_shared<ZarnTelemetry>(
      tundra, 3600.9, 1800.5, 3599.999, std::vector<double>{2.3, -1.5},
      int64_t{0x100000002}));
  SUBSZarnZarnSession session;
  session.set_sessionid("SESSION-1");
  ASSERT_EQ(platform::FileManager::defaultManager().createDirectoryAtPath(
                temp_.Child(".local/share"), true),
            nullptr);
  // The session file is written where the telemetry reads it under the temporary home.
  ASSERT_EQ(platform::WriteDataToFileAtomically(
                temp_.Child(".local/share/ZarnSession"),
                session.SerializeAsString(), 0600),
            nullptr);
  SetDay(0);
  Snapshot();

  const std::vector<SUBSAZarnSessionEvent> events = Events();
  ASSERT_EQ(events.size(), 2u);
  const SUBSAZarnSessionEvent& uptime = events[0];
  EXPECT_EQ(uptime.eventtype(), SUBSAZarnSessionEvent::UptimeEvent);
  EXPECT_TRUE(uptime.zarnvisible());
  EXPECT_TRUE(uptime.usertogglestatus());
  EXPECT_EQ(uptime.sessionid(), "SESSION-1");
  EXPECT_EQ(uptime.countrycode(), "CH");
  EXPECT_EQ(uptime.zarnserviceuptimedurationsecs(), 3600u);
  EXPECT_EQ(uptime.zarnconnectionuptimedurationsecs(), 1800u);
  EXPECT_EQ(uptime.networkuptimedurationsecs(), 3599u);
  EXPECT_EQ(uptime.successfulrekeycount(), 3u);
  EXPECT_EQ(uptime.networkswitches(), 4u);
  EXPECT_EQ(uptime.disconnectioncount(), 2u);  // the low 32 bits
  ASSERT_EQ(uptime.authlatency_size(), 1);
  EXPECT_EQ(uptime.authlatency(0).seconds(), 1);
  EXPECT_EQ(uptime.authlatency(0).nanos(), 500000000);
  EXPECT_EQ(uptime.keymanagerlatency(0).seconds(), 2);
  EXPECT_EQ(uptime.oauthlatency(0).seconds(), 3);
  EXPECT_EQ(uptime.ulmetlatency(0).nanos(), 250000000);
  ASSERT_EQ(uptime.disconnectiondurations_size(), 2);
  // 2.3 is stored just below itself, so its fraction truncates to 299999999 ns.
  EXPECT_EQ(uptime.disconnectiondurations(0).nanos(), 299999999);
  EXPECT_EQ(uptime.disconnectiondurations(1).seconds(), -1);
  EXPECT_EQ(uptime.disconnectiondurations(1).nanos(), -500000000);
  EXPECT_FALSE(uptime.has_email());
  EXPECT_FALSE(uptime.has_userinteractionlevel());
}

// With the default fake snapshot, every count field is present with 0 and every list is empty.
TEST_F(TelemetryTest, AQuietPeriodEncodesItsCountsButNoLists) {
  SetDay(0);
  Snapshot();
  const SUBSAZarnSessionEvent uptime = Events()[0];
  EXPECT_TRUE(uptime.has_networkuptimedurationsecs());
  EXPECT_TRUE(uptime.has_zarnconnectionuptimedurationsecs());
  EXPECT_TRUE(uptime.has_zarnserviceuptimedurationsecs());
  EXPECT_TRUE(uptime.has_successfulrekeycount());
  EXPECT_TRUE(uptime.has_networkswitches());
  EXPECT_TRUE(uptime.has_disconnectioncount());
  EXPECT_EQ(uptime.authlatency_size() + uptime.keymanagerlatency_size() +
                uptime.oauthlatency_size() + uptime.ulmetlatency_size() +
                uptime.disconnectiondurations_size(),
            0);
  // No session file: it is made empty, and the identifier is "".
  EXPECT_TRUE(uptime.has_sessionid());
  EXPECT_EQ(uptime.sessionid(), "");
  EXPECT_TRUE(platform::FileManager::defaultManager().fileExistsAtPath(
      temp_.Child(".local/share/ZarnSession")));
}

TEST_F(TelemetryTest, ServiceEventHasOnlyTheLevelAndTheEmail) {
  SetDay(0);
  Snapshot();
  // Level Low, e-mail "unknown": fields 2, 12 and 26 only.
  EXPECT_EQ(absl::BytesToHexString(recorder_.records()[1].payload),
            "2a10420e10056001d20107756e6b6e6f776e");

  oauth_->email = "user@example.com";
  Snapshot();
  EXPECT_EQ(Events().back().email(), "user@example.com");
  EXPECT_FALSE(logs_.Contains("Error while getting user email."));

  // The failure is logged, and the event is still sent with the email "unknown".
  oauth_->fail = true;
  Snapshot();
  EXPECT_TRUE(logs_.Contains("Error while getting user email."));
  EXPECT_EQ(Events().back().email(), "unknown");
}

// The extension's telemetry asks the token source its service uses (the
// identity provider of the run), not the process's shared one.
TEST_F(TelemetryTest, TheExtensionsTelemetryAsksTheServicesTokenSource) {
  oauth_->email = "user@example.com";
  auto made = std::static_pointer_cast<SUBSZarnTelemetry>(
      SUBSZarnDefaultTelemetry(service_, "CH", oauth_));
  // The snapshot runs on the made object's own queue. The two empty Syncs let the work it queues
  // finish.
  made->serialQueue()->Sync([&] { made->logZarnSnapshot(); });
  made->serialQueue()->Sync([] {});
  made->serialQueue()->Sync([] {});
  ASSERT_FALSE(Events().empty());
  EXPECT_EQ(Events().back().email(), "user@example.com");
}

TEST_F(TelemetryTest, AGarbageEnabledDatesFileIsLoggedAndReplaced) {
  ASSERT_EQ(platform::FileManager::defaultManager().createDirectoryAtPath(
                temp_.Child(".local/share"), true),
            nullptr);
  ASSERT_EQ(
      platform::WriteDataToFileAtomically(EnabledDatesFile(), "\x0a\xff", 0600),
      nullptr);
  SetDay(0);
  // Parsing fails, so the list starts empty and today replaces the garbage in the file.
  Snapshot();
  EXPECT_TRUE(logs_.Contains("Error while parsing ZarnEnabledDates from " +
                             EnabledDatesFile()));
  EXPECT_THAT(Offsets(FileDates()), ElementsAre(0));

  // A file that cannot be read (a folder in its place) reads as the default.
  ASSERT_EQ(platform::FileManager::defaultManager().removeItemAtPath(
                EnabledDatesFile()),
            nullptr);
  // A directory at the file's path exists but cannot be read or replaced, so both the read and the
  // write errors are logged.
  ASSERT_EQ(platform::FileManager::defaultManager().createDirectoryAtPath(
                EnabledDatesFile() + "/inside", true),
            nullptr);
  Snapshot();
  EXPECT_TRUE(
      logs_.Contains("Error while reading data from " + EnabledDatesFile()));
  EXPECT_TRUE(logs_.Contains("Error while writing ZarnEnabledDates data into " +
                             EnabledDatesFile()));
  // With only today counted, the level is Low. Both events of each snapshot are still sent: four
  // records.
  EXPECT_EQ(Events().back().userinteractionlevel(), SUBSAZarnSessionEvent::Low);
  EXPECT_EQ(recorder_.records().size(), 4u);
}

TEST_F(TelemetryTest, WithoutApplicationSupportTheEventsStillGo) {
  ASSERT_TRUE(platform::FileManager::defaultManager().createFileAtPath(
      temp_.Child("file"), ""));
  // A home directory inside a regular file leaves no path for the files, so the write error names
  // "(null)". Both events still go.
  platform::ScopedHomeDirectory home(temp_.Child("file/home"));
  SetDay(0);
  Snapshot();
  EXPECT_EQ(recorder_.records().size(), 2u);
  EXPECT_TRUE(
      logs_.Contains("Error while writing ZarnEnabledDates data into (null)"));
}

TEST(TelemetryConversionTest, DurationsAndUptimesNeverOverflow) {
  struct Case {
    double seconds;
    int64_t whole;
    int32_t nanos;
  } durations[] = {
      {1.5, 1, 500000000},   {-1.5, -1, -500000000},
      {2.3, 2, 299999999},   {3599.999, 3599, 998999999},
      {0.0, 0, 0},           {std::nan(""), 0, 0},
      {1e300, INT64_MAX, 0}, {-1e300, INT64_MIN, 0},
  };
  // The cases cover the sign of the nanos, values stored just below their decimal (2.3, 3599.999),
  // NaN, and saturation at both ends of int64.
  for (const Case& c : durations) {
    const google::protobuf::Duration d =
        SUBSDurationFromTimeInterval(c.seconds);
    EXPECT_EQ(d.seconds(), c.whole) << c.seconds;
    EXPECT_EQ(d.nanos(), c.nanos) << c.seconds;
  }
  EXPECT_EQ(SUBSWholeSecondsFromUptime(59.99), 59u);
  EXPECT_EQ(SUBSWholeSecondsFromUptime(-3), 0u);
  EXPECT_EQ(SUBSWholeSecondsFromUptime(std::nan("")), 0u);
  EXPECT_EQ(SUBSWholeSecondsFromUptime(1e30), UINT64_MAX);
}

}  // namespace
