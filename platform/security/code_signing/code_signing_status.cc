/*
 * Maps each code-signing status this system returns to a fixed English message and copies it into
 * the caller's string. The switch covers success and ten kErrSecCS codes, and any other value
 * takes the default path and reports false.
 */
#include "platform/security/code_signing/code_signing_status.h"

namespace platform {

bool CopyErrorMessageString(OSStatus status, std::string* text) {
  const char* message = nullptr;
  switch (status) {
    case kErrSecSuccess:
      message = "No error.";
      break;
    case kErrSecCSInvalidFlags:
      message = "invalid flags passed to a code-signing call";
      break;
    case kErrSecCSStaticCodeNotFound:
      message = "the code on disk does not exist";
      break;
    case kErrSecCSNoSuchCode:
      message = "no such running code (the process may have gone away)";
      break;
    case kErrSecCSUnsigned:
      message = "the code is not signed";
      break;
    case kErrSecCSSignatureFailed:
      message = "invalid signature (the code has changed since it was signed)";
      break;
    case kErrSecCSSignatureNotVerifiable:
      message = "the signature cannot be verified (no usable signing registry)";
      break;
    case kErrSecCSBadResource:
      message = "a sealed resource is missing, invalid or leaves the bundle";
      break;
    case kErrSecCSReqInvalid:
      message = "invalid code requirement";
      break;
    case kErrSecCSReqFailed:
      message = "the code does not satisfy the code requirement";
      break;
    case kErrSecCSBadObjectFormat:
      message = "the code is neither a file nor a folder";
      break;
    // An unknown status returns before the assignment below, so `*text` keeps whatever the caller
    // put there. The status test checks exactly that with "untouched".
    default:
      return false;
  }
  *text = message;
  return true;
}

}  // namespace platform
