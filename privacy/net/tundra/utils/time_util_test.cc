/*
 * Tests the protobuf time conversions against the ten-thousand-year validity rule, checking exact
 * status messages such as "seconds=315576000001" and "sign mismatch". The table-driven tests loop
 * over their cases and print the inputs on a failure. Together they pin down how the helpers
 * differ: ToProtoDuration writes before it validates, ToProtoTime writes only on success,
 * TimeFromProto accepts anything, and VerifyTimestampIsRounded refuses increments under one
 * second.
 */
#include "privacy/net/tundra/utils/time_util.h"

#include <cstdint>
#include <string>

#include "absl/base/log_severity.h"
#include "absl/status/status.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "testing/engine/log_lines.h"
#include "testing/log_capture.h"

namespace privacy::tundra::utils {
namespace {

using ::privacy::tundra::fakes::HasLogLine;

// Sets both fields directly, so a test can build records that break the validity rule.
google::protobuf::Duration DurationProto(int64_t seconds, int32_t nanos) {
  google::protobuf::Duration proto;
  proto.set_seconds(seconds);
  proto.set_nanos(nanos);
  return proto;
}

google::protobuf::Timestamp TimestampProto(int64_t seconds, int32_t nanos) {
  google::protobuf::Timestamp proto;
  proto.set_seconds(seconds);
  proto.set_nanos(nanos);
  return proto;
}

// Each bound is tried exactly and one step past it. Zero seconds with negative nanos passes
// because zero has no sign to disagree with.
TEST(DurationFromProtoTest, ValidatesTheTenThousandYearRule) {
  struct Case {
    int64_t seconds;
    int32_t nanos;
    absl::Status status;
  };
  const Case cases[] = {
      {315576000000, 0, absl::OkStatus()},
      {-315576000000, 0, absl::OkStatus()},
      {315576000001, 0, absl::InvalidArgumentError("seconds=315576000001")},
      {-315576000001, 0, absl::InvalidArgumentError("seconds=-315576000001")},
      {0, 999999999, absl::OkStatus()},
      {0, -999999999, absl::OkStatus()},
      {0, 1000000000, absl::InvalidArgumentError("nanos=1000000000")},
      {0, -1000000000, absl::InvalidArgumentError("nanos=-1000000000")},
      {-1, 1, absl::InvalidArgumentError("sign mismatch")},
      {1, -1, absl::InvalidArgumentError("sign mismatch")},
      {0, -5, absl::OkStatus()},
      {-3, -5, absl::OkStatus()},
      // The seconds are checked before the nanos.
      {315576000001, 1000000000,
       absl::InvalidArgumentError("seconds=315576000001")},
  };
  for (const Case& c : cases) {
    absl::StatusOr<absl::Duration> duration =
        DurationFromProto(DurationProto(c.seconds, c.nanos));
    // Comparing whole statuses checks the message text as well as the code.
    EXPECT_EQ(duration.status(), c.status)
        << c.seconds << "s " << c.nanos << "ns";
    // A valid record must also convert exactly: {-3, -5} gives -3.000000005 s.
    if (duration.ok()) {
      EXPECT_EQ(*duration,
                absl::Seconds(c.seconds) + absl::Nanoseconds(c.nanos));
    }
  }
}

// Truncation toward zero keeps both parts the same sign: -1500 ms becomes -1 s and -500000000 ns,
// not -2 s and +500000000 ns.
TEST(ToProtoDurationTest, TruncatesTowardZeroAndWritesBeforeValidating) {
  struct Case {
    absl::Duration duration;
    int64_t seconds;
    int32_t nanos;
  };
  const Case cases[] = {
      {absl::Milliseconds(-1500), -1, -500000000},
      {absl::Milliseconds(1500), 1, 500000000},
      {absl::Nanoseconds(1), 0, 1},
      {absl::Nanoseconds(-1), 0, -1},
      {absl::Seconds(86400), 86400, 0},
      {absl::ZeroDuration(), 0, 0},
  };
  for (const Case& c : cases) {
    google::protobuf::Duration proto;
    EXPECT_TRUE(ToProtoDuration(c.duration, &proto).ok()) << c.duration;
    EXPECT_EQ(proto.seconds(), c.seconds) << c.duration;
    EXPECT_EQ(proto.nanos(), c.nanos) << c.duration;
  }

  // One second past the limit fails, yet the record still holds what was written.
  google::protobuf::Duration too_long;
  EXPECT_EQ(ToProtoDuration(absl::Seconds(315576000001), &too_long),
            absl::InvalidArgumentError("seconds=315576000001"));
  EXPECT_EQ(too_long.seconds(), 315576000001);  // Left filled.
}

TEST(ToProtoTimeTest, WritesOnlyValidTimes) {
  google::protobuf::Timestamp proto;
  // 1687435200250 ms splits into 1687435200 s and 250 ms, which is 250000000 ns.
  ASSERT_TRUE(ToProtoTime(absl::FromUnixMillis(1687435200250), &proto).ok());
  EXPECT_EQ(proto.seconds(), 1687435200);
  EXPECT_EQ(proto.nanos(), 250000000);

  // Before the epoch with a fraction: both parts negative.
  ASSERT_TRUE(
      ToProtoTime(absl::UnixEpoch() - absl::Milliseconds(1500), &proto).ok());
  EXPECT_EQ(proto.seconds(), -1);
  EXPECT_EQ(proto.nanos(), -500000000);

  // The preset 7 and 8 reveal any write; neither rejected time may change them.
  google::protobuf::Timestamp untouched = TimestampProto(7, 8);
  EXPECT_EQ(
      ToProtoTime(absl::UnixEpoch() + absl::Seconds(315576000001), &untouched),
      absl::InvalidArgumentError("seconds=315576000001"));
  EXPECT_EQ(untouched.seconds(), 7);
  EXPECT_EQ(untouched.nanos(), 8);
  // An infinite time cannot be expressed in the record either, so it is refused and leaves it
  // untouched.
  EXPECT_FALSE(ToProtoTime(absl::InfinitePast(), &untouched).ok());
  EXPECT_EQ(untouched.seconds(), 7);
}

TEST(TimeFromProtoTest, NeverValidates) {
  // Out-of-range nanos are added as they stand: 10 s plus 2000000000 ns is 12 s past the epoch.
  EXPECT_EQ(TimeFromProto(TimestampProto(10, 2000000000)).value(),
            absl::UnixEpoch() + absl::Seconds(12));
  EXPECT_EQ(TimeFromProto(TimestampProto(-1, 5)).value(),
            absl::UnixEpoch() - absl::Seconds(1) + absl::Nanoseconds(5));
  // An empty record is the epoch itself.
  EXPECT_EQ(TimeFromProto(google::protobuf::Timestamp()).value(),
            absl::UnixEpoch());
}

TEST(ParseTimestampTest, AcceptsRfc3339) {
  EXPECT_EQ(ParseTimestamp("2023-06-22T12:00:00Z").value(),
            absl::FromUnixSeconds(1687435200));
  // An offset of +02:00 puts local noon at 10:00 UTC, hence the 7200 s subtracted; ".25" adds 250
  // ms.
  EXPECT_EQ(ParseTimestamp("2023-06-22T12:00:00.25+02:00").value(),
            absl::FromUnixSeconds(1687435200 - 7200) + absl::Milliseconds(250));
}

TEST(ParseTimestampTest, LogsAndReturnsTheSameMessage) {
  // Captures log output so the test can check that the error line carries the same text as the
  // returned status.
  vt_testing::ScopedLogCapture logs;
  const std::string message = "Unable to parse timestamp [2023-06-22 12:00:00]";
  EXPECT_EQ(ParseTimestamp("2023-06-22 12:00:00").status(),
            absl::InvalidArgumentError(message));
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kError, message));
  // Empty text fails too, with nothing between the brackets.
  EXPECT_EQ(ParseTimestamp("").status(),
            absl::InvalidArgumentError("Unable to parse timestamp []"));
}

TEST(VerifyTimestampIsRoundedTest, AcceptsWholeMultiplesOfTheIncrement) {
  struct Case {
    int64_t seconds;
    int32_t nanos;
    bool ok;
  };
  // With a 15-minute increment (900 s), 1800 and -900 are exact multiples and 0 is one as well.
  // 1801 and -901 leave a remainder, and one stray nanosecond fails despite the whole seconds.
  const Case cases[] = {
      {1800, 0, true},  {-900, 0, true},  {0, 0, true},
      {1800, 1, false}, {1801, 0, false}, {-901, 0, false},
  };
  for (const Case& c : cases) {
    absl::Status status = VerifyTimestampIsRounded(
        TimestampProto(c.seconds, c.nanos), absl::Minutes(15));
    if (c.ok) {
      EXPECT_TRUE(status.ok()) << c.seconds << " " << status;
    } else {
      EXPECT_EQ(status, absl::InvalidArgumentError(
                            "Expiry timestamp not in increments of 15m"))
          << c.seconds;
    }
  }
  // 1800 s is half of 3600 s; the message prints the increment in abseil's short form.
  EXPECT_EQ(
      VerifyTimestampIsRounded(TimestampProto(1800, 0), absl::Hours(1)),
      absl::InvalidArgumentError("Expiry timestamp not in increments of 1h"));
}

TEST(VerifyTimestampIsRoundedTest, RefusesIncrementsUnderOneSecond) {
  // Their whole seconds are zero: the multiple test would divide by zero.
  for (absl::Duration increment :
       {absl::ZeroDuration(), absl::Milliseconds(999), absl::Seconds(-900)}) {
    // Each of these, the negative -900 s included, is under one second and is refused.
    absl::Status status =
        VerifyTimestampIsRounded(TimestampProto(1800, 0), increment);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << increment;
  }
  // Exactly one second divides every whole second, so it is the smallest accepted increment.
  EXPECT_TRUE(
      VerifyTimestampIsRounded(TimestampProto(1800, 0), absl::Seconds(1)).ok());
}

}  // namespace
}  // namespace privacy::tundra::utils
