/*
 * Builds and rewrites `absl::Status` values whose identity is an error space plus a code. `Make`
 * derives the canonical code, attaches the error-space payload, and is shared by `MakeStatus`,
 * `SetMessage`, `StripMessage` and `SetMessageErrorSpaceAndCode`. Every reader goes through
 * `ErrorSpacePayload::Retrieve`, which falls back to the generic space and `code()` when there is
 * no payload. `CopyPayloads` carries the remaining payloads while the destination keeps its own
 * identity. The file also converts statuses to and from RPC records, and installs a payload
 * printer for abseil's `ToString` during static initialisation.
 */
#include "util/task/status.h"

#include <string>
#include <utility>

#include "absl/flags/flag.h"
#include "absl/status/status_payload_printer.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "compat/absl_adapters/status_internals.h"
#include "google/protobuf/any.pb.h"
#include "util/task/error_space_payload.h"
#include "util/task/generic_error_space.h"

namespace {

// abseil 20220623 saves no stack traces in a status, so a change of the flag
// has nothing to switch.
void OnSaveStackTraceUpdate() {}

}  // namespace

ABSL_FLAG(bool, util_status_save_stack_trace, false,
          "Save and display the full stack trace of the point of error")
    .OnUpdate(OnSaveStackTraceUpdate);

namespace util {
namespace {

using status_internal::ErrorSpaceAndCode;
using status_internal::ErrorSpacePayload;
using status_internal::kErrorSpaceUrl;
using status_internal::kMessageSetUrl;
using status_internal::kStackTracePayloadUrl;

// A status with canonical code `canonical` and `message`, not OK even when
// `canonical` is.
absl::Status MakeWithCanonicalCode(absl::StatusCode canonical,
                                   absl::string_view message) {
  // `absl::Status` built with `kOk` is OK and drops its message, so an error whose space maps to
  // `kOk` needs the special non-OK form.
  if (canonical == absl::StatusCode::kOk)
    return status_internal::MakeNonOkStatusWithOkCode(message);
  return absl::Status(canonical, message);
}

// True for the generic space whether it is held as an object or only as the name "generic".
bool IsGeneric(const ErrorSpaceAndCode& identity) {
  return identity.MatchErrorSpace(CanonicalErrorSpace()) ||
         identity.GetErrorSpaceName() == "generic";
}

// The common constructor. `identity` may name a space that is not registered
// here (it came in through an RPC record): then there is no space to ask, so
// the canonical code is the one given or unknown, and the payload keeps the
// name it had.
absl::Status Make(const ErrorSpaceAndCode& identity, absl::string_view message,
                  std::optional<absl::StatusCode> canonical) {
  const ErrorSpace* space = identity.GetErrorSpace();
  const int code = identity.code();
  // Code 0 means OK, and generic codes are canonical codes, so neither needs a payload. Example:
  // generic code 5 becomes `kNotFound` with no payload.
  if (code == 0 || space == CanonicalErrorSpace())
    return absl::Status(static_cast<absl::StatusCode>(code), message);
  // Rewriting callers pass the status's current canonical code so it is kept; `MakeStatus` passes
  // none and lets the space decide.
  if (!canonical.has_value())
    canonical = space != nullptr ? space->CanonicalCode(code)
                                 : absl::StatusCode::kUnknown;
  absl::Status status = MakeWithCanonicalCode(*canonical, message);
  // A resolved space writes through `Set`. An unresolved name is written back by name, so it
  // survives another round trip.
  if (space != nullptr) {
    ErrorSpacePayload::Set(space, code, &status);
  } else {
    status_internal::SetErrorSpacePayloadByName(identity.GetErrorSpaceName(),
                                                code, &status);
  }
  return status;
}

// "<space>::<code text>", or the name and the decimal code for a space not
// registered here.
std::string SpaceAndCodeText(const ErrorSpaceAndCode& identity) {
  // Example: a plain `NotFound` status gives "generic::not_found", from the space's name and its
  // own text for code 5.
  if (const ErrorSpace* space = identity.GetErrorSpace()) {
    return absl::StrCat(space->SpaceName(),
                        "::", space->String(identity.code()));
  }
  // An unregistered space prints its name and the decimal code, e.g. "elsewhere::1".
  return absl::StrCat(identity.GetErrorSpaceName(), "::", identity.code());
}

std::string MessageSetText(const absl::Cord& payload) {
  proto2::bridge::MessageSet set;
  // Partial parse: whatever parses is shown, and bytes that fail give no error here.
  set.ParsePartialFromString(std::string(payload));
  return set.ShortDebugString();
}

// Constructed during static initialisation, so the printer is installed before main.
const status_internal::RegisterStatusPayloadPrinter register_printer_at_start;

}  // namespace

std::string StatusToString(const absl::Status& status) {
  if (status.ok()) return "OK";
  // Example: `NotFoundError("gone")` with no payloads prints "generic::not_found: gone".
  std::string text =
      absl::StrCat(SpaceAndCodeText(ErrorSpacePayload::Retrieve(status)), ": ",
                   status.message());
  if (absl::optional<absl::Cord> message_set =
          status.GetPayload(kMessageSetUrl)) {
    absl::StrAppend(&text, " ", MessageSetText(*message_set));
  }
  status.ForEachPayload(
      [&text](absl::string_view key, const absl::Cord& value) {
        // Both keys were already rendered in text form above, so they are skipped here rather than
        // shown twice as raw bytes.
        if (key == kErrorSpaceUrl || key == kMessageSetUrl) return;
        // C-style hex escaping keeps binary payload bytes printable on one line.
        absl::StrAppend(&text, " [", key, "='",
                        absl::CHexEscape(std::string(value)), "']");
      });
  return text;
}

absl::Status Annotate(const absl::Status& status, absl::string_view message) {
  // An OK status is returned as it is, so annotating success never turns it into an error.
  if (status.ok() || message.empty()) return status;
  if (status.message().empty()) return SetMessage(status, message);
  // Example: message "a" annotated with "b" becomes "a; b".
  return SetMessage(status, absl::StrCat(status.message(), "; ", message));
}

absl::Status SetMessage(const absl::Status& status, absl::string_view message) {
  // Passing `code()` keeps the canonical code even when it differs from the space's mapping, for
  // instance after `SetCanonicalCode`. `Make` writes the identity payload, and `CopyPayloads`
  // skips the old one.
  absl::Status result =
      Make(ErrorSpacePayload::Retrieve(status), message, status.code());
  CopyPayloads(&result, status);
  return result;
}

absl::Status StripMessage(const absl::Status& status) {
  // Unlike `SetMessage`, no `CopyPayloads` follows, so only the error-space payload that `Make`
  // writes remains.
  return Make(ErrorSpacePayload::Retrieve(status), "", status.code());
}

absl::Status MakeStatus(const ErrorSpace* space, int code,
                        absl::string_view message, SourceLocation location) {
  return Make(ErrorSpaceAndCode(space, code), message, std::nullopt);
}

absl::Status MakeStatus(const ErrorSpace* space, int code,
                        absl::string_view message,
                        const proto2::bridge::MessageSet* payloads,
                        SourceLocation location) {
  absl::Status status =
      Make(ErrorSpaceAndCode(space, code), message, std::nullopt);
  // Serialized partially, so a set that is missing required fields is still attached.
  if (payloads != nullptr)
    status.SetPayload(kMessageSetUrl,
                      absl::Cord(payloads->SerializePartialAsString()));
  return status;
}

bool HasErrorCode(const absl::Status& status, const ErrorSpace* space,
                  int code) {
  // For code 0 only OK-ness is checked, whatever the space.
  if (code == 0) return status.ok();
  const ErrorSpaceAndCode identity = ErrorSpacePayload::Retrieve(status);
  // With no payload, `Retrieve` yields the generic space and `code()`, so a plain `NotFound`
  // status has generic code 5.
  return identity.code() == code && identity.MatchErrorSpace(space);
}

bool HasErrorSpace(const absl::Status& status, const ErrorSpace* space) {
  return ErrorSpacePayload::Retrieve(status).MatchErrorSpace(space);
}

void SetCanonicalCode(absl::StatusCode code, absl::Status* status) {
  // Already equal: nothing to rebuild. Otherwise the status is rebuilt below, because
  // `absl::Status` cannot change its code in place.
  if (code == status->code()) return;
  const ErrorSpaceAndCode identity = ErrorSpacePayload::Retrieve(*status);
  // A generic code is its own canonical code, so changing one would split them; the request is
  // ignored.
  if (IsGeneric(identity)) return;
  // `kOk` stands for the space's own mapping of the code.
  if (code == absl::StatusCode::kOk) {
    // A space not registered here cannot be asked: the status keeps its own
    // canonical code.
    const ErrorSpace* space = identity.GetErrorSpace();
    code = space != nullptr ? space->CanonicalCode(identity.code())
                            : status->code();
  }
  // If that mapping is itself `kOk`, `MakeWithCanonicalCode` still keeps the status non-OK.
  absl::Status result = MakeWithCanonicalCode(code, status->message());
  // Every payload, the error-space record included, is copied, so space and code survive the
  // rebuild.
  status->ForEachPayload(
      [&result](absl::string_view key, const absl::Cord& value) {
        result.SetPayload(key, value);
      });
  *status = std::move(result);
}

void CopyPayloads(absl::Status* destination, const absl::Status& source) {
  // Copying a status onto itself would append its stack trace to itself, so it returns early.
  if (destination == &source) return;
  source.ForEachPayload(
      [destination](absl::string_view key, const absl::Cord& value) {
        // Skipped so the destination keeps its own space and code.
        if (key == kErrorSpaceUrl) return;
        if (key == kStackTracePayloadUrl) {
          absl::Cord traces = value;
          // The source's trace comes first, followed by the destination's own.
          if (absl::optional<absl::Cord> own = destination->GetPayload(key))
            traces.Append(*own);
          destination->SetPayload(key, std::move(traces));
          return;
        }
        destination->SetPayload(key, value);
      });
}

absl::Status SetErrorSpaceAndCode(const absl::Status& status,
                                  const ErrorSpace* space, int code) {
  return SetMessageErrorSpaceAndCode(status, status.message(), space, code);
}

absl::Status SetMessageErrorSpaceAndCode(const absl::Status& status,
                                         absl::string_view message,
                                         const ErrorSpace* space, int code) {
  absl::Status result =
      Make(ErrorSpaceAndCode(space, code), message, std::nullopt);
  // `Make` has already written the new identity; `CopyPayloads` skips the old error-space record,
  // so it cannot overwrite it.
  CopyPayloads(&result, status);
  return result;
}

bool HasPayload(const absl::Status& status) {
  return status.GetPayload(kMessageSetUrl).has_value();
}

proto2::bridge::MessageSet MakePayloadsSet(const absl::Status& status) {
  proto2::bridge::MessageSet set;
  if (absl::optional<absl::Cord> payload = status.GetPayload(kMessageSetUrl)) {
    set.ParsePartialFromString(std::string(*payload));
  }
  return set;
}

absl::Cord InternalGetMessageSetPayloadString(const absl::Status& status) {
  // An absent payload gives an empty cord.
  return status.GetPayload(kMessageSetUrl).value_or(absl::Cord());
}

vantor::rpc::Status SaveStatusAsRpcStatus(const absl::Status& status) {
  vantor::rpc::Status record;
  // An OK status gives an empty record, whose code is 0.
  if (status.ok()) return record;
  // Only the canonical code goes in the code field; the space and its code travel as the
  // error-space detail.
  record.set_code(static_cast<int>(status.code()));
  record.set_message(std::string(status.message()));
  status.ForEachPayload(
      [&record](absl::string_view key, const absl::Cord& value) {
        google::protobuf::Any* detail = record.add_details();
        detail->set_type_url(std::string(key));
        // Each payload becomes one `Any` keyed by its type URL, in the order `ForEachPayload`
        // visits them.
        detail->set_value(std::string(value));
      });
  return record;
}

absl::Status MakeStatusFromRpcStatus(const vantor::rpc::Status& record,
                                     SourceLocation location) {
  if (record.code() == 0) return absl::OkStatus();
  absl::Status status(static_cast<absl::StatusCode>(record.code()),
                      record.message());
  for (const google::protobuf::Any& detail : record.details()) {
    // `SetPayload` replaces an existing key, so the last detail with a given type URL wins.
    status.SetPayload(detail.type_url(), absl::Cord(detail.value()));
  }
  return status;
}

void SaveStackTraceToStatus(absl::Status* status, int skip_frames,
                            int max_frames) {}

namespace status_internal {

absl::optional<std::string> PrintStatusPayload(absl::string_view key,
                                               const absl::Cord& value) {
  if (key == kErrorSpaceUrl) {
    // An unreadable payload or an unregistered space gives `nullopt`, leaving abseil to print the
    // raw bytes.
    std::optional<ErrorSpaceAndCode> identity = ParseErrorSpacePayload(value);
    if (!identity.has_value()) return absl::nullopt;
    const ErrorSpace* space = identity->GetErrorSpace();
    if (space == nullptr) return absl::nullopt;
    return absl::StrCat(space->SpaceName(),
                        "::", space->String(identity->code()));
  }
  if (key == kMessageSetUrl) return MessageSetText(value);
  return absl::nullopt;
}

RegisterStatusPayloadPrinter::RegisterStatusPayloadPrinter() {
  absl_adapters::SetStatusPayloadPrinter(&PrintStatusPayload);
}

}  // namespace status_internal
}  // namespace util
