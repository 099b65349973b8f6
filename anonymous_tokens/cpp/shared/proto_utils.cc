/*
 * Parses use-case names and converts between protobuf timestamps and absl::Time, with one range
 * check used by both time directions. The check tests seconds before nanos, so a timestamp bad in
 * both fields reports only its seconds.
 */
#include "anonymous_tokens/cpp/shared/proto_utils.h"

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace private_membership {
namespace anonymous_tokens {
namespace {

// 0001-01-01T00:00:00Z and 10000-01-01T00:00:00Z, the bounds of a protobuf
// timestamp.
constexpr int64_t kMinSeconds = -62135596800;
// Exclusive bound: 253402300799 is the last second accepted, and 253402300800 is refused.
constexpr int64_t kMaxSecondsExclusive = 253402300800;
constexpr int64_t kMaxNanos = 999999999;

absl::Status CheckTimestamp(int64_t seconds, int64_t nanos) {
  if (seconds < kMinSeconds || seconds >= kMaxSecondsExclusive) {
    return absl::InvalidArgumentError(absl::StrCat("seconds=", seconds));
  }
  // Nanos stay non-negative even before the epoch: one nanosecond before it is seconds -1 with
  // nanos 999999999.
  if (nanos < 0 || nanos > kMaxNanos)
    return absl::InvalidArgumentError(absl::StrCat("nanos=", nanos));
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<AnonymousTokensUseCase> ParseUseCase(
    absl::string_view use_case) {
  AnonymousTokensUseCase parsed;
  // Parse accepts enumerator names only; the undefined enumerator parses but is refused as well.
  if (!AnonymousTokensUseCase_Parse(std::string(use_case), &parsed) ||
      parsed == ANONYMOUS_TOKENS_USE_CASE_UNDEFINED) {
    return absl::InvalidArgumentError(
        "Invalid / undefined use case cannot be parsed.");
  }
  return parsed;
}

absl::StatusOr<absl::Time> TimeFromProto(
    const google::protobuf::Timestamp& proto) {
  if (absl::Status status = CheckTimestamp(proto.seconds(), proto.nanos());
      !status.ok())
    return status;
  return absl::FromUnixSeconds(proto.seconds()) +
         absl::Nanoseconds(proto.nanos());
}

absl::StatusOr<google::protobuf::Timestamp> TimeToProto(absl::Time time) {
  // ToUnixSeconds rounds towards negative infinity, so the nanoseconds left
  // over are never negative.
  const int64_t seconds = absl::ToUnixSeconds(time);
  const int64_t nanos =
      absl::ToInt64Nanoseconds(time - absl::FromUnixSeconds(seconds));
  // Checked after splitting, so times out of range, infinite ones included, fail here instead of
  // producing a proto.
  if (absl::Status status = CheckTimestamp(seconds, nanos); !status.ok())
    return status;
  google::protobuf::Timestamp proto;
  proto.set_seconds(seconds);
  // The check has already bounded nanos to [0, 999999999], which fits in int32.
  proto.set_nanos(static_cast<int32_t>(nanos));
  return proto;
}

}  // namespace anonymous_tokens
}  // namespace private_membership
