#ifndef PLATFORM_SYSTEM_OPERATING_SYSTEM_VERSION_H_
#define PLATFORM_SYSTEM_OPERATING_SYSTEM_VERSION_H_

#include <cstdint>

#include "absl/strings/string_view.h"

namespace platform {

// The running operating system's version numbers.
struct OperatingSystemVersion {
  int64_t major_version = 0;
  int64_t minor_version = 0;
  int64_t patch_version = 0;

  friend bool operator==(const OperatingSystemVersion&,
                         const OperatingSystemVersion&) = default;
};

// The running system's version: the "ProductVersion" string of the system's
// version record, "/System/Library/CoreServices/SystemVersion.plist" under the
// system root, when that exists; else the kernel's release (uname), which is
// what a Linux machine has.
OperatingSystemVersion CurrentOperatingSystemVersion();

// The leading dotted numbers of `text` ("14.2.1", "6.1.0-13-amd64"): up to
// three, each up to the first character that is no digit; missing ones are 0,
// and one too large for 64 bits saturates.
OperatingSystemVersion ParseOperatingSystemVersion(absl::string_view text);

}  // namespace platform

#endif  // PLATFORM_SYSTEM_OPERATING_SYSTEM_VERSION_H_
