// Helpers that build, inspect and rewrite absl::Status values while keeping
// their error space, code and payloads consistent.
//
// A status's identity is its error space and code
// (util/task/error_space_payload.h): a status without an error-space payload
// belongs to the generic space with its own code. Its canonical code
// (absl::Status::code()) is derived from them when the status is made and then
// kept. abseil 20220623 keeps no source locations and no saved stack traces in
// a status, so the steps that would copy them copy nothing.

#ifndef UTIL_TASK_STATUS_H_
#define UTIL_TASK_STATUS_H_

#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/strings/string_view.h"
#include "absl/types/optional.h"
#include "net/proto2/bridge/proto/message_set.pb.h"
#include "util/task/error_space.h"
#include "util/task/source_location.h"
#include "vantor/rpc/status.pb.h"

namespace util {

// "OK" for an OK status; otherwise "<space>::<code text>: <message>", then "
// <message-set text>" when the status carries a message-set payload, then "
// [<key>='<escaped bytes>']" for each other payload (abseil visits payloads in
// no stable order). A space that is not registered shows its name and the code
// in decimal.
std::string StatusToString(const absl::Status& status);

// The status with `message` joined to its message by "; " (or as the whole
// message when it had none). OK stays OK; empty text changes nothing.
absl::Status Annotate(const absl::Status& status, absl::string_view message);

// The status with its message replaced; space, code, canonical code and
// payloads are kept.
absl::Status SetMessage(const absl::Status& status, absl::string_view message);

// Only the space, the code and the canonical code survive: the message and
// every other payload are dropped.
absl::Status StripMessage(const absl::Status& status);

// A status of `space` and `code` with `message`. Code 0 gives OK, the generic
// space a plain status; for another space the canonical code is the space's,
// and a status whose canonical code is OK is still not OK.
absl::Status MakeStatus(const ErrorSpace* space, int code,
                        absl::string_view message,
                        SourceLocation location = SourceLocation::current());
// The same, with `payloads` (when not null) attached as the message-set
// payload.
absl::Status MakeStatus(const ErrorSpace* space, int code,
                        absl::string_view message,
                        const proto2::bridge::MessageSet* payloads,
                        SourceLocation location = SourceLocation::current());

// Whether the status has `code` in `space`; for code 0, whether it is OK.
bool HasErrorCode(const absl::Status& status, const ErrorSpace* space,
                  int code);
// Whether the status belongs to `space` (by address, or by name for a space
// that travelled as a name).
bool HasErrorSpace(const absl::Status& status, const ErrorSpace* space);

// Gives `*status` the canonical code `code`, keeping message and payloads. A
// status of the generic space is never changed; for another space, kOk means
// the canonical code the space gives for the status's own code.
void SetCanonicalCode(absl::StatusCode code, absl::Status* status);

// Copies every payload of `source` onto `*destination` except the error-space
// payload, so that the destination keeps its own space and code. A saved stack
// trace of the source goes in front of the destination's.
void CopyPayloads(absl::Status* destination, const absl::Status& source);

// The status with a new space and code (and message), its other payloads kept.
absl::Status SetErrorSpaceAndCode(const absl::Status& status,
                                  const ErrorSpace* space, int code);
absl::Status SetMessageErrorSpaceAndCode(const absl::Status& status,
                                         absl::string_view message,
                                         const ErrorSpace* space, int code);

// Whether the status carries a message-set payload, that payload parsed
// (partially when it does not parse whole), and its bytes (empty when absent).
bool HasPayload(const absl::Status& status);
proto2::bridge::MessageSet MakePayloadsSet(const absl::Status& status);
absl::Cord InternalGetMessageSetPayloadString(const absl::Status& status);

// The status as an RPC record: canonical code, message, and each payload as an
// Any keyed by its type URL.
vantor::rpc::Status SaveStatusAsRpcStatus(const absl::Status& status);
// The reverse: code 0 gives OK whatever else the record holds; a code outside
// the canonical range stays the raw code; a later detail replaces an earlier
// one of the same type URL.
absl::Status MakeStatusFromRpcStatus(
    const vantor::rpc::Status& record,
    SourceLocation location = SourceLocation::current());

// Would save the current stack trace into the status; abseil 20220623 keeps
// none, so this does nothing.
void SaveStackTraceToStatus(absl::Status* status, int skip_frames,
                            int max_frames);

namespace status_internal {

// The protobuf type URL under which the message-set payload travels.
inline constexpr absl::string_view kMessageSetUrl =
    "type.googleapis.com/util.MessageSetPayload";
// abseil's key for a saved stack trace.
inline constexpr absl::string_view kStackTracePayloadUrl =
    "AbslStatusStackTracePayload";

// A status that is not OK although its code() is kOk, with `message` and no
// payload.
absl::Status MakeNonOkStatusWithOkCode(absl::string_view message);

// The text abseil's Status::ToString prints for a payload: "<space>::<code
// text>" for an error-space payload of a registered space, the short text of a
// message-set payload, and absl::nullopt (abseil's own form) otherwise.
absl::optional<std::string> PrintStatusPayload(absl::string_view key,
                                               const absl::Cord& value);

// Installs PrintStatusPayload as abseil's status payload printer; one is
// constructed at program start.
class RegisterStatusPayloadPrinter {
 public:
  RegisterStatusPayloadPrinter();
};

}  // namespace status_internal
}  // namespace util

#endif  // UTIL_TASK_STATUS_H_
