/*
 * Converts between absl time values and protobuf Duration/Timestamp messages, parses RFC 3339
 * text, and checks that an expiry timestamp falls on a whole multiple of an increment.
 * SplitDuration truncates toward zero, and ValidateSecondsAndNanos applies one range and sign rule
 * to results before conversion to a Duration and to Timestamps produced by ToProtoTime. Failures
 * come back as InvalidArgument statuses.
 */
#include "privacy/net/tundra/utils/time_util.h"

#include <cstdint>
#include <string>

#include "absl/log/log.h"
#include "absl/strings/str_cat.h"

namespace privacy::tundra::utils {
namespace {

constexpr int64_t kMaxSeconds = 315576000000;  // Ten thousand years.
constexpr int64_t kMaxNanos = 999999999;

// The range rule shared by durations and timestamps.
absl::Status ValidateSecondsAndNanos(int64_t seconds, int64_t nanos) {
  // Both limits are inclusive. For example, nanos=1000000000 fails, while seconds=kMaxSeconds with
  // nanos=999999999 passes.
  if (seconds < -kMaxSeconds || seconds > kMaxSeconds) {
    return absl::InvalidArgumentError(absl::StrCat("seconds=", seconds));
  }
  if (nanos < -kMaxNanos || nanos > kMaxNanos) {
    return absl::InvalidArgumentError(absl::StrCat("nanos=", nanos));
  }
  // Zero on either side matches both signs. So seconds=0 with nanos=-5 passes, while seconds=-1
  // with nanos=5 is a sign mismatch.
  if ((seconds < 0 && nanos > 0) || (seconds > 0 && nanos < 0)) {
    return absl::InvalidArgumentError("sign mismatch");
  }
  return absl::OkStatus();
}

absl::Status ValidateDuration(const google::protobuf::Duration& proto) {
  return ValidateSecondsAndNanos(proto.seconds(), proto.nanos());
}

// Splits a duration into whole seconds and the nanoseconds left over, both
// truncated toward zero.
void SplitDuration(absl::Duration duration, int64_t* seconds, int64_t* nanos) {
  // Example: -1.5 s splits into seconds=-1 and nanos=-500000000, both negative, which matches the
  // sign rule.
  absl::Duration remainder;
  *seconds = absl::IDivDuration(duration, absl::Seconds(1), &remainder);
  *nanos = absl::IDivDuration(remainder, absl::Nanoseconds(1), &remainder);
}

}  // namespace

absl::Status ToProtoDuration(absl::Duration duration,
                             google::protobuf::Duration* proto) {
  int64_t seconds;
  int64_t nanos;
  SplitDuration(duration, &seconds, &nanos);
  proto->set_seconds(seconds);
  // After the split, nanos lies within ±999999999, so the narrowing cast keeps its value.
  proto->set_nanos(static_cast<int32_t>(nanos));
  return ValidateDuration(*proto);
}

absl::Status ToProtoTime(absl::Time time, google::protobuf::Timestamp* proto) {
  int64_t seconds;
  int64_t nanos;
  SplitDuration(time - absl::UnixEpoch(), &seconds, &nanos);
  // Unlike ToProtoDuration, this writes the proto only when the range check passes.
  absl::Status status = ValidateSecondsAndNanos(seconds, nanos);
  if (!status.ok()) return status;
  proto->set_seconds(seconds);
  proto->set_nanos(static_cast<int32_t>(nanos));
  return absl::OkStatus();
}

absl::StatusOr<absl::Duration> DurationFromProto(
    const google::protobuf::Duration& proto) {
  absl::Status status = ValidateDuration(proto);
  if (!status.ok()) return status;
  return absl::Seconds(proto.seconds()) + absl::Nanoseconds(proto.nanos());
}

absl::StatusOr<absl::Time> TimeFromProto(
    const google::protobuf::Timestamp& proto) {
  return absl::UnixEpoch() + absl::Seconds(proto.seconds()) +
         absl::Nanoseconds(proto.nanos());
}

absl::StatusOr<absl::Time> ParseTimestamp(absl::string_view text) {
  absl::Time time;
  std::string error;
  // The text must match absl's full RFC 3339 format, and the returned message quotes the input.
  if (!absl::ParseTime(absl::RFC3339_full, text, &time, &error)) {
    std::string message =
        absl::StrCat("Unable to parse timestamp [", text, "]");
    LOG(ERROR) << message;
    return absl::InvalidArgumentError(message);
  }
  return time;
}

absl::Status VerifyTimestampIsRounded(
    const google::protobuf::Timestamp& timestamp, absl::Duration increment) {
  if (increment < absl::Seconds(1)) {
    // Whole seconds of a shorter increment are zero, and the multiple test
    // would divide by zero.
    return absl::InvalidArgumentError(
        absl::StrCat("Expiry timestamp increment must be at least 1s, got ",
                     absl::FormatDuration(increment)));
  }
  // Worked case: an increment of 1 h gives 3600, so seconds=7200 with nanos=0 passes, while 7201,
  // or any nonzero nanos, fails.
  const int64_t increment_seconds = absl::ToInt64Seconds(increment);
  if (timestamp.nanos() != 0 || timestamp.seconds() % increment_seconds != 0) {
    return absl::InvalidArgumentError(
        absl::StrCat("Expiry timestamp not in increments of ",
                     absl::FormatDuration(increment)));
  }
  return absl::OkStatus();
}

}  // namespace privacy::tundra::utils
