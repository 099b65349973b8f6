#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEERROR_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEERROR_H_

#include <cstdint>

#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"

// The flag library's error domain and codes. An error carries its code only;
// a file error carries the error that caused it under the underlying-error key.
inline constexpr absl::string_view BRDBrindleErrorDomain = "com.vantor.brindle";

enum BRDBrindleErrorCode : int64_t {
  // A malformed dynamic package name; a lock object asked to lock again.
  BRDBrindleErrorCodeInvalidArgument = -1,
  // The package has no registration file.
  BRDBrindleErrorCodeNotRegistered = -2,
  // Nothing is committed for the package.
  BRDBrindleErrorCodeNoCommit = -3,
  // No default directory, so no shared store folder.
  BRDBrindleErrorCodeNoDirectory = -9,
  // A file or folder could not be made, listed, read or written.
  BRDBrindleErrorCodeFileError = -10,
  // The store lock is held by another holder, or a syncer lost its lock.
  BRDBrindleErrorCodeLocked = -11,
  // A stored snapshot fails its flags-hash check.
  BRDBrindleErrorCodeCorruptSnapshot = -13,
  // A sync was asked for with no accounts.
  BRDBrindleErrorCodeNoAccounts = -14,
  // An account has no auth-token index among the authenticated accounts.
  BRDBrindleErrorCodeNoAuthTokenIndex = -17,
};

class BRDBrindleError {
 public:
  // error:code: stores a new error of the domain with `code` and no user info
  // in `*error` when `error` is given. Returns false always, so that a failing
  // operation can return its result.
  static bool error(platform::ErrorPtr* error, int64_t code);

  // fileError: when `error` is given, replaces the error it holds by a file
  // error (-10) carrying the previous one, when there was one, under the
  // underlying-error key. Returns false always.
  static bool fileError(platform::ErrorPtr* error);
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEERROR_H_
