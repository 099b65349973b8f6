// The generic error space: the canonical codes themselves, as a space. A status
// without an error-space payload belongs to it with its own code.

#ifndef UTIL_TASK_GENERIC_ERROR_SPACE_H_
#define UTIL_TASK_GENERIC_ERROR_SPACE_H_

#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "util/task/codes.pb.h"
#include "util/task/error_space.h"

namespace util {

class GenericErrorSpace : public ErrorSpaceImpl<GenericErrorSpace> {
 public:
  static absl::string_view space_name() { return "generic"; }
  // "OK" for 0; the lower-case enumerator name of util::error::Code for 1 to 16
  // and 20; other codes in decimal.
  static std::string code_to_string(int code);
  // The absl::StatusCode of the same number for 0 to 16; unknown for anything
  // else.
  static absl::StatusCode canonical_code(int code);
};

// The generic space.
const ErrorSpace* CanonicalErrorSpace();

// The two enumerations share their numbers; these convert without changing
// them.
inline absl::StatusCode ToAbslStatusCode(util::error::Code code) {
  return static_cast<absl::StatusCode>(code);
}
inline util::error::Code ToUtilErrorCode(absl::StatusCode code) {
  return static_cast<util::error::Code>(code);
}

}  // namespace util

#endif  // UTIL_TASK_GENERIC_ERROR_SPACE_H_
