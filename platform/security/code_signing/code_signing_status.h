#ifndef PLATFORM_SECURITY_CODE_SIGNING_CODE_SIGNING_STATUS_H_
#define PLATFORM_SECURITY_CODE_SIGNING_CODE_SIGNING_STATUS_H_

#include <string>

#include "platform/security/os_status.h"

namespace platform {

// Failures of the code-signing calls, numbered as the platform numbers them.
inline constexpr OSStatus kErrSecCSInvalidFlags = -67070;
inline constexpr OSStatus kErrSecCSStaticCodeNotFound = -67068;
inline constexpr OSStatus kErrSecCSNoSuchCode = -67065;
inline constexpr OSStatus kErrSecCSUnsigned = -67062;
inline constexpr OSStatus kErrSecCSSignatureFailed = -67061;
inline constexpr OSStatus kErrSecCSSignatureNotVerifiable = -67060;
inline constexpr OSStatus kErrSecCSBadResource = -67054;
inline constexpr OSStatus kErrSecCSReqInvalid = -67052;
inline constexpr OSStatus kErrSecCSReqFailed = -67050;
inline constexpr OSStatus kErrSecCSBadObjectFormat = -67049;

// The message for a status of the security services into `*text`; false (and
// `*text` untouched) for a status that has none. Allocates nothing but the
// copy.
bool CopyErrorMessageString(OSStatus status, std::string* text);

}  // namespace platform

#endif  // PLATFORM_SECURITY_CODE_SIGNING_CODE_SIGNING_STATUS_H_
