#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNSTATUSBRIDGE_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNSTATUSBRIDGE_H_

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"

// The error domain of every error object made from a status.
inline constexpr absl::string_view ZarnErrorDomain = "com.vantor.zarn";
// The user-info key under which such an error carries its ZarnStatusDetails
// object.
inline constexpr absl::string_view ZarnStatusDetailsKey = "ZarnStatusDetails";

namespace privacy::tundra {

// A status as an error object: null for OK; otherwise domain ZarnErrorDomain,
// code = the status's canonical code number, localized description = the
// status's text with its payloads (absl::Status::ToString), and a
// ZarnStatusDetails object (code 0 when the status carries no details) under
// ZarnStatusDetailsKey.
platform::ErrorPtr NSErrorFromZarnStatus(absl::Status status);

// An error object as a status: an error of ZarnErrorDomain gives its code and
// localized description (code 0 gives OK); any other error, and a missing one,
// gives Internal with the localized description (empty when missing).
absl::Status ZarnStatusFromNSError(const platform::ErrorPtr& error);

}  // namespace privacy::tundra

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNSTATUSBRIDGE_H_
