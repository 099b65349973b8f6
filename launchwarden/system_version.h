#ifndef LAUNCHWARDEN_SYSTEM_VERSION_H_
#define LAUNCHWARDEN_SYSTEM_VERSION_H_

#include <string>
#include <string_view>

#include "launchwarden/settings.h"

namespace launchwarden {

// The verdict on a kernel release string in the platform's form
// ("16.0.0"): its leading decimal number must be followed by a full stop and
// exceed 15 (the first release the launcher supports is 16).
enum class ReleaseVerdict { kSupported, kNoDigits, kMalformed, kTooOld };
ReleaseVerdict JudgeRelease(std::string_view release);

// The release the build configured (see Settings); 0 or the error number of
// a failed read.
int ReadRelease(const Settings& settings, std::string* release);

// Ends the process when the release cannot be read (71), is empty (71),
// malformed (76) or too old (69).
void CheckSystemVersion(const Settings& settings);

}  // namespace launchwarden

#endif  // LAUNCHWARDEN_SYSTEM_VERSION_H_
