#ifndef ANONYMOUS_TOKENS_CPP_SHARED_PROTO_UTILS_H_
#define ANONYMOUS_TOKENS_CPP_SHARED_PROTO_UTILS_H_

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "anonymous_tokens/proto/anonymous_tokens.pb.h"
#include "google/protobuf/timestamp.pb.h"

namespace private_membership {
namespace anonymous_tokens {

// The use case named by an AnonymousTokensUseCase enumerator name (not its
// number). InvalidArgument for an unknown name and for the undefined use case.
absl::StatusOr<AnonymousTokensUseCase> ParseUseCase(absl::string_view use_case);

// Converts between protobuf timestamps and absolute times. Seconds must lie in
// years 1 to 9999 (UTC) and nanos in [0, 999999999], otherwise InvalidArgument
// naming the offending field. An unset timestamp is the epoch.
absl::StatusOr<absl::Time> TimeFromProto(
    const google::protobuf::Timestamp& proto);
absl::StatusOr<google::protobuf::Timestamp> TimeToProto(absl::Time time);

}  // namespace anonymous_tokens
}  // namespace private_membership

#endif  // ANONYMOUS_TOKENS_CPP_SHARED_PROTO_UTILS_H_
