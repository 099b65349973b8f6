// Error spaces for the status library's tests.

#ifndef UTIL_TASK_TEST_SPACES_H_
#define UTIL_TASK_TEST_SPACES_H_

#include <string>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "util/task/error_space.h"

namespace util::testing {

// "rpc": code 100 stands for success (its canonical code is OK), 1 to 16 for
// the canonical codes, anything else for internal.
class RpcErrorSpace : public ErrorSpaceImpl<RpcErrorSpace> {
 public:
  static constexpr int kSuccessLike = 100;
  static absl::string_view space_name() { return "rpc"; }
  static std::string code_to_string(int code) {
    return absl::StrCat("rpc-", code);
  }
  static absl::StatusCode canonical_code(int code) {
    if (code == kSuccessLike) return absl::StatusCode::kOk;
    if (code >= 1 && code <= 16) return static_cast<absl::StatusCode>(code);
    return absl::StatusCode::kInternal;
  }
  static const ErrorSpace* Get() {
    return ErrorSpace::GetBase<RpcErrorSpace>();
  }
};

}  // namespace util::testing

#endif  // UTIL_TASK_TEST_SPACES_H_
