/*
 * Implements the generic error space, whose codes are the canonical status codes themselves.
 * `code_to_string` names a code from a table indexed by its number. `canonical_code` passes 0 to
 * 16 straight through. `CanonicalErrorSpace` returns the space object from `ErrorSpace::GetBase`.
 */
#include "util/task/generic_error_space.h"

#include <string>

#include "absl/strings/str_cat.h"

namespace util {
namespace {

// The enumerator names of util::error::Code in lower case, by number. 20 is the
// reserved enumerator, whose entry reads "unknown".
constexpr absl::string_view kCodeNames[] = {
    "OK",
    "cancelled",
    "unknown",
    "invalid_argument",
    "deadline_exceeded",
    "not_found",
    "already_exists",
    "permission_denied",
    "resource_exhausted",
    "failed_precondition",
    "aborted",
    "out_of_range",
    "unimplemented",
    "internal",
    "unavailable",
    "data_loss",
    "unauthenticated",
};
constexpr int kReservedCode = 20;

}  // namespace

// Example: 13 indexes "internal". 17 is past the 17-entry table and is not 20, so it prints "17".
// -1 fails the lower bound and prints "-1".
std::string GenericErrorSpace::code_to_string(int code) {
  if (code >= 0 && code < static_cast<int>(std::size(kCodeNames)))
    return std::string(kCodeNames[code]);
  if (code == kReservedCode) return "unknown";
  return absl::StrCat(code);
}

// 20 gives `kUnknown` here, even though `code_to_string` names it.
absl::StatusCode GenericErrorSpace::canonical_code(int code) {
  if (code >= 0 &&
      code <= static_cast<int>(absl::StatusCode::kUnauthenticated)) {
    return static_cast<absl::StatusCode>(code);
  }
  return absl::StatusCode::kUnknown;
}

const ErrorSpace* CanonicalErrorSpace() {
  return ErrorSpace::GetBase<GenericErrorSpace>();
}

}  // namespace util
