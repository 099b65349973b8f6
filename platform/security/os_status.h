#ifndef PLATFORM_SECURITY_OS_STATUS_H_
#define PLATFORM_SECURITY_OS_STATUS_H_

#include <cstdint>

namespace platform {

// Result code of the security services' calls, numbered as the platform
// numbers them: 0 for success, a negative code for each failure.
using OSStatus = int32_t;
inline constexpr OSStatus kErrSecSuccess = 0;

}  // namespace platform

#endif  // PLATFORM_SECURITY_OS_STATUS_H_
