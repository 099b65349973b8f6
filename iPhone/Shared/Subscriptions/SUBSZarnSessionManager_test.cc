/*
 * Runs SUBSZarnSessionManager with an injected clock, its own defaults suite and a crash list,
 * with the home directory moved into a temporary directory so the session file lands there. Sent
 * events are recorded and decoded back into session events, and log lines are captured for
 * checking. The cases cover making and reusing the identifier, the stored start time, the duration
 * and its clamping, crash data, unreadable or missing files and a home where no folder can be
 * made.
 */
#include "iPhone/Shared/Subscriptions/SUBSZarnSessionManager.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnEmberlogLogger.h"
#include "platform/event_log/event_log.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/user_defaults.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

// The 250 ms fraction lets the tests check the nanos part of the stored timestamp.
const absl::Time kStart =
    absl::FromUnixSeconds(1700000000) + absl::Milliseconds(250);

class SessionManagerTest : public ::testing::Test {
 protected:
  // Members are initialized before this body runs, so defaults_ is ready. The lambdas read now_
  // and crashes_ on every call, so a test can change them between calls.
  SessionManagerTest() {
    SUBSZarnSessionManager::Environment environment;
    environment.now = [this] { return now_; };
    environment.defaults = defaults_.get();
    environment.crashTimestamps = [this] { return crashes_; };
    manager_ = std::make_shared<SUBSZarnSessionManager>(
        std::make_shared<SUBSZarnEmberlogLogger>(), environment);
  }

  // The session file below the temporary home that home_ installs.
  std::string SessionFile() const {
    return temp_.Child(".local/share/ZarnSession");
  }
  // EXPECT rather than ASSERT: a missing file records a failure and yields empty bytes.
  std::string FileBytes() const {
    std::string bytes;
    EXPECT_EQ(platform::ReadDataFromFile(SessionFile(), &bytes), nullptr);
    return bytes;
  }
  SUBSZarnZarnSession FileRecord() const {
    SUBSZarnZarnSession session;
    // Empty bytes parse as an empty record.
    EXPECT_TRUE(session.ParseFromString(FileBytes()));
    return session;
  }
  // The session events sent so far, with the raw bytes of the last one.
  std::vector<SUBSAZarnSessionEvent> Events() const {
    std::vector<SUBSAZarnSessionEvent> events;
    // Every record must carry the same envelope values before its inner session event is taken.
    for (const platform::EventLogRecord& record : recorder_.records()) {
      EXPECT_EQ(record.mappingId, "920");
      EXPECT_EQ(record.target, 1000);
      EXPECT_EQ(record.kind, platform::EventLogKind::kTelemetry);
      EXPECT_EQ(record.qosTier, 1);
      EXPECT_EQ(record.eventCode, 180);
      SUBSAVantorLumoraExtension root;
      EXPECT_TRUE(root.ParseFromString(record.payload));
      events.push_back(root.mobileevent().zarnsession());
    }
    return events;
  }
  // Calls back(), so it needs at least one recorded event.
  std::string LastPayload() const { return recorder_.records().back().payload; }

  // temp_ is declared before home_, which uses its path; destruction runs in reverse, so the home
  // is restored before the directory goes.
  vt_testing::ScopedTempDir temp_;
  platform::ScopedHomeDirectory home_{temp_.path()};
  platform::ScopedEventLogRecorder recorder_;
  vt_testing::ScopedLogCapture logs_;
  // A separate suite keeps the stored identifier out of the standard defaults.
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::initWithSuiteName("session.test");
  absl::Time now_ = kStart;
  std::vector<absl::Time> crashes_;
  std::shared_ptr<SUBSZarnSessionManager> manager_;
};

// Dashes at positions 8, 13, 18 and 23 and upper-case hex digits elsewhere, 36 characters in all.
bool IsUpperCaseUUID(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

TEST_F(SessionManagerTest, FirstStartStoresANewIdentifierAndTheStartTime) {
  manager_->setCountryCode("CH");
  manager_->logSessionStart();

  const std::optional<std::string> id =
      defaults_->stringForKey(SUBSZarnSessionManager::kSessionIDKey);
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(IsUpperCaseUUID(*id)) << *id;

  const std::vector<SUBSAZarnSessionEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventtype(), SUBSAZarnSessionEvent::SessionStart);
  EXPECT_EQ(events[0].sessionid(), *id);
  EXPECT_EQ(events[0].countrycode(), "CH");
  // No crash data: fields 29 and 30 are absent, not zero.
  EXPECT_FALSE(events[0].has_crashcount());
  EXPECT_EQ(events[0].crashtimestamps_size(), 0);
  // Root field 5, mobile event field 8, then fields 1, 2 and 27 in order.
  EXPECT_EQ(absl::BytesToHexString(LastPayload()),
            "2a2f"
            "422d"
            "0a24" +
                absl::BytesToHexString(*id) +
                "1001"
                "da0102"
                "4348");

  const SUBSZarnZarnSession session = FileRecord();
  EXPECT_EQ(session.sessionid(), *id);
  EXPECT_EQ(session.starttimestamp().seconds(), 1700000000);
  EXPECT_EQ(session.starttimestamp().nanos(), 250000000);
}

TEST_F(SessionManagerTest, StartsWithoutAnEndShareTheIdentifier) {
  manager_->logSessionStart();
  // 30 s later the stored start becomes 1700000030 while the identifier stays the same.
  now_ += absl::Seconds(30);
  manager_->logSessionStart();
  const std::vector<SUBSAZarnSessionEvent> events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].sessionid(), events[1].sessionid());
  EXPECT_EQ(FileRecord().starttimestamp().seconds(), 1700000030);
  // No country code set: no field 27.
  EXPECT_FALSE(events[1].has_countrycode());
}

TEST_F(SessionManagerTest, EndReportsTheDurationAndClearsTheSession) {
  manager_->setCountryCode("DE");
  manager_->logSessionStart();
  const std::string id = Events()[0].sessionid();
  // 10.9 s truncates to a reported duration of 10.
  now_ += absl::Seconds(10) + absl::Milliseconds(900);
  manager_->logSessionEnd();

  const SUBSAZarnSessionEvent end = Events().back();
  EXPECT_EQ(end.eventtype(), SUBSAZarnSessionEvent::SessionEnd);
  EXPECT_EQ(end.sessionid(), id);
  EXPECT_EQ(end.durationsecs(), 10);
  EXPECT_EQ(end.countrycode(), "DE");
  EXPECT_EQ(defaults_->objectForKey(SUBSZarnSessionManager::kSessionIDKey),
            std::nullopt);
  // The file now holds an empty record, which is zero bytes.
  EXPECT_EQ(FileBytes(), "");

  // The end removed the identifier, so this start creates a different one.
  manager_->logSessionStart();
  EXPECT_NE(Events().back().sessionid(), id);
}

// The read creates an empty file and gives a zero start, so the duration is 1700000000.25 s since
// the epoch, truncated to 1700000000.
TEST_F(SessionManagerTest, EndWithoutAFileCountsFromNineteenSeventy) {
  manager_->logSessionEnd();
  const SUBSAZarnSessionEvent end = Events().back();
  EXPECT_TRUE(end.has_sessionid());
  EXPECT_EQ(end.sessionid(), "");
  EXPECT_EQ(end.durationsecs(), 1700000000);
  // The empty identifier is still written: 0a 00.
  EXPECT_EQ(absl::BytesToHexString(LastPayload()).substr(8, 4), "0a00");
  // The file exists because the read created it, and the end then wrote an empty record into it.
  EXPECT_TRUE(
      platform::FileManager::defaultManager().fileExistsAtPath(SessionFile()));
  EXPECT_EQ(FileBytes(), "");
}

TEST_F(SessionManagerTest, BadSessionFilesGiveAnEmptyRecord) {
  // Creates the parent folder so that unparsable bytes can be put in the file's place.
  ASSERT_EQ(platform::FileManager::defaultManager().createDirectoryAtPath(
                temp_.Child(".local/share"), true),
            nullptr);
  ASSERT_EQ(
      platform::WriteDataToFileAtomically(SessionFile(), "\xff\xff\xff", 0600),
      nullptr);
  // The parse failure is logged and the end event still goes out with an empty identifier.
  manager_->logSessionEnd();
  EXPECT_TRUE(
      logs_.Contains("Error while parsing ZarnSession from " + SessionFile()));
  EXPECT_EQ(Events().back().sessionid(), "");

  // A folder in the file's place cannot be read.
  ASSERT_EQ(
      platform::FileManager::defaultManager().removeItemAtPath(SessionFile()),
      nullptr);
  ASSERT_EQ(mkdir(SessionFile().c_str(), 0700), 0);
  // A size of zero means the empty record came back.
  EXPECT_EQ(manager_->readZarnSession().ByteSizeLong(), 0u);
  EXPECT_TRUE(
      logs_.Contains("Error while reading ZarnSession from " + SessionFile()));
}

TEST_F(SessionManagerTest, AStartInTheFutureGivesADurationOfZero) {
  manager_->logSessionStart();
  // The end falls two hours before the start, so the span is negative and is clamped to 0.
  now_ -= absl::Hours(2);  // the clock was set back
  manager_->logSessionEnd();
  EXPECT_EQ(Events().back().durationsecs(), 0);
  // The duration is set even when it is zero.
  EXPECT_TRUE(Events().back().has_durationsecs());
}

TEST_F(SessionManagerTest, NewCrashReportsGoWithTheStart) {
  // The 5 ns fraction checks that nanos survive the conversion to Timestamp.
  crashes_ = {absl::FromUnixSeconds(1600000000) + absl::Nanoseconds(5),
              absl::FromUnixSeconds(1600000100)};
  manager_->logSessionStart();
  const SUBSAZarnSessionEvent start = Events().back();
  EXPECT_EQ(start.crashcount(), 2u);
  ASSERT_EQ(start.crashtimestamps_size(), 2);
  EXPECT_EQ(start.crashtimestamps(0).seconds(), 1600000000);
  EXPECT_EQ(start.crashtimestamps(0).nanos(), 5);
  EXPECT_EQ(start.crashtimestamps(1).seconds(), 1600000100);
}

TEST_F(SessionManagerTest, NoApplicationSupportFolderIsLoggedAndSurvived) {
  // A home below a file: no folder can be made there.
  ASSERT_TRUE(platform::FileManager::defaultManager().createFileAtPath(
      temp_.Child("file"), ""));
  // No folder can be made below a regular file, so the session file path is missing; both events
  // are still sent and the failed write is logged with "(null)".
  platform::ScopedHomeDirectory home(temp_.Child("file/home"));
  manager_->logSessionStart();
  manager_->logSessionEnd();
  EXPECT_EQ(Events().size(), 2u);
  EXPECT_TRUE(
      logs_.Contains("Failed to get URL for NSUserDirectory with error"));
  EXPECT_TRUE(
      logs_.Contains("Error while writing ZarnSession data into (null)"));
}

TEST(SessionDurationTest, ConversionsClampInsteadOfOverflowing) {
  struct Case {
    double seconds;
    int32_t expected;
  } cases[] = {
      {10.9, 10},        {0.0, 0},          {-5.0, 0},
      {std::nan(""), 0}, {3e9, 2147483647}, {2147483647.5, 2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SUBSSessionDurationSeconds(c.seconds), c.expected) << c.seconds;
  }
}

}  // namespace
