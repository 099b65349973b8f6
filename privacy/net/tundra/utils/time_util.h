#ifndef PRIVACY_NET_TUNDRA_UTILS_TIME_UTIL_H_
#define PRIVACY_NET_TUNDRA_UTILS_TIME_UTIL_H_

#include <google/protobuf/duration.pb.h>
#include <google/protobuf/timestamp.pb.h>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"

// Conversions between abseil times and durations and protobuf's Duration and
// Timestamp records. A record is valid when `seconds` lies within ±315576000000
// (ten thousand years), `nanos` within ±999999999, and the two do not disagree
// in sign.
namespace privacy::tundra::utils {

// Writes the duration (seconds and nanos both truncated toward zero), then
// validates what it wrote: an out-of-range duration leaves the record filled
// and returns InvalidArgument.
absl::Status ToProtoDuration(absl::Duration duration,
                             google::protobuf::Duration* proto);

// Writes the time as seconds and nanos since the Unix epoch, only when they
// pass the validity rule.
absl::Status ToProtoTime(absl::Time time, google::protobuf::Timestamp* proto);

// The record's duration, or InvalidArgument when it is not valid.
absl::StatusOr<absl::Duration> DurationFromProto(
    const google::protobuf::Duration& proto);

// The Unix epoch plus the record's seconds and nanos, unvalidated; never fails.
absl::StatusOr<absl::Time> TimeFromProto(
    const google::protobuf::Timestamp& proto);

// Parses RFC 3339 text ("2023-06-22T12:00:00.25+02:00"). Logs and returns
// InvalidArgument "Unable to parse timestamp [<text>]" when the text does not
// parse.
absl::StatusOr<absl::Time> ParseTimestamp(absl::string_view text);

// OK when the timestamp has no fractional second and its seconds are a whole
// multiple of the increment's whole seconds; InvalidArgument "Expiry timestamp
// not in increments of <increment>" otherwise, and for an increment under one
// second.
absl::Status VerifyTimestampIsRounded(
    const google::protobuf::Timestamp& timestamp, absl::Duration increment);

}  // namespace privacy::tundra::utils

#endif  // PRIVACY_NET_TUNDRA_UTILS_TIME_UTIL_H_
