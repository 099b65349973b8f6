#ifndef TINK_UTIL_STATUS_H_
#define TINK_UTIL_STATUS_H_

#include "absl/status/status.h"

namespace crypto {
namespace tink {
namespace util {

// Tink reports failures with abseil's status.
using Status = absl::Status;

inline Status OkStatus() { return absl::OkStatus(); }

}  // namespace util
}  // namespace tink
}  // namespace crypto

#endif  // TINK_UTIL_STATUS_H_
