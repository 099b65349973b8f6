/*
 * Tests use-case parsing and both timestamp conversions at the edges of their accepted ranges.
 * Each failing case is compared with its full status, so the exact messages are part of what is
 * checked.
 */
#include "anonymous_tokens/cpp/shared/proto_utils.h"

#include <string>

#include "gtest/gtest.h"

namespace private_membership {
namespace anonymous_tokens {
namespace {

// Only exact enumerator names parse; the test also pins the numeric value of one of them.
TEST(ParseUseCaseTest, AcceptsDefinedNamesOnly) {
  absl::StatusOr<AnonymousTokensUseCase> zarn = ParseUseCase("ZARN_NETWORK");
  ASSERT_TRUE(zarn.ok());
  EXPECT_EQ(*zarn, ZARN_NETWORK);
  EXPECT_EQ(static_cast<int>(*zarn), 3);
  EXPECT_EQ(*ParseUseCase("TEST_USE_CASE"), TEST_USE_CASE);

  // Refused: the undefined enumerator, an empty string, a number in text, a lowercase name and a
  // name with a trailing space.
  for (const char* bad : {"ANONYMOUS_TOKENS_USE_CASE_UNDEFINED", "", "3",
                          "zarn_network", "ZARN_NETWORK "}) {
    absl::StatusOr<AnonymousTokensUseCase> parsed = ParseUseCase(bad);
    EXPECT_EQ(parsed.status(),
              absl::InvalidArgumentError(
                  "Invalid / undefined use case cannot be parsed."))
        << "'" << bad << "'";
  }
}

google::protobuf::Timestamp Timestamp(int64_t seconds, int32_t nanos) {
  google::protobuf::Timestamp t;
  t.set_seconds(seconds);
  t.set_nanos(nanos);
  return t;
}

// Each bound is tried one step inside and one step outside, plus a case bad in both fields that
// reports seconds only.
TEST(TimeFromProtoTest, BoundsAndTheirMessages) {
  struct Case {
    int64_t seconds;
    int32_t nanos;
    absl::Status expected;
  } cases[] = {
      {253402300800, 0, absl::InvalidArgumentError("seconds=253402300800")},
      {-62135596801, 0, absl::InvalidArgumentError("seconds=-62135596801")},
      {0, -1, absl::InvalidArgumentError("nanos=-1")},
      {0, 1000000000, absl::InvalidArgumentError("nanos=1000000000")},
      // Seconds are checked first.
      {253402300800, -1, absl::InvalidArgumentError("seconds=253402300800")},
      {-62135596800, 999999999, absl::OkStatus()},
      {253402300799, 999999999, absl::OkStatus()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeFromProto(Timestamp(c.seconds, c.nanos)).status(), c.expected)
        << c.seconds << " " << c.nanos;
  }
}

TEST(TimeFromProtoTest, ConvertsValues) {
  // A default proto has zero seconds and zero nanos, which is the Unix epoch.
  EXPECT_EQ(*TimeFromProto(google::protobuf::Timestamp()), absl::UnixEpoch());
  EXPECT_EQ(*TimeFromProto(Timestamp(1700000000, 5)),
            absl::FromUnixSeconds(1700000000) + absl::Nanoseconds(5));
  // Seconds -1 with 999999999 nanos is one nanosecond before the epoch.
  EXPECT_EQ(*TimeFromProto(Timestamp(-1, 999999999)),
            absl::UnixEpoch() - absl::Nanoseconds(1));
}

TEST(TimeToProtoTest, RoundTripsAndChecksRange) {
  // Round trips include the lowest accepted second and a time just before the epoch, where nanos
  // must come out non-negative.
  for (absl::Time t :
       {absl::UnixEpoch(),
        absl::FromUnixSeconds(1700000000) + absl::Nanoseconds(123),
        absl::UnixEpoch() - absl::Nanoseconds(1),
        absl::FromUnixSeconds(-62135596800)}) {
    absl::StatusOr<google::protobuf::Timestamp> proto = TimeToProto(t);
    ASSERT_TRUE(proto.ok()) << proto.status();
    EXPECT_GE(proto->nanos(), 0);
    EXPECT_EQ(*TimeFromProto(*proto), t);
  }
  const absl::StatusOr<google::protobuf::Timestamp> before =
      TimeToProto(absl::UnixEpoch() - absl::Nanoseconds(1));
  // One nanosecond before the epoch splits into seconds -1 and nanos 999999999, not seconds 0 and
  // nanos -1.
  EXPECT_EQ(before->seconds(), -1);
  EXPECT_EQ(before->nanos(), 999999999);
  // The exclusive upper bound is refused when converting in this direction too.
  EXPECT_EQ(TimeToProto(absl::FromUnixSeconds(253402300800)).status(),
            absl::InvalidArgumentError("seconds=253402300800"));
  EXPECT_EQ(TimeToProto(absl::InfinitePast()).status().code(),
            absl::StatusCode::kInvalidArgument);
}

}  // namespace
}  // namespace anonymous_tokens
}  // namespace private_membership
