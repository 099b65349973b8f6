#ifndef PLATFORM_SYSTEM_MANAGED_PREFERENCES_H_
#define PLATFORM_SYSTEM_MANAGED_PREFERENCES_H_

#include <optional>

#include "absl/strings/string_view.h"
#include "platform/foundation/value.h"

namespace platform {

// Application preferences as the platform keeps them: XML property lists
// named after the application ("com.example.App.plist") whose top-level value
// is a dictionary, in three places, searched in this order:
//   1. "/Library/Managed Preferences" under the system root: values that the
//      machine's management forces;
//   2. "Library/Preferences" in the home folder of CurrentProcessIdentity():
//      the user's own;
//   3. "/Library/Preferences" under the system root: the machine's, for every
//      user.
// A file that is missing or does not parse holds no values. An application id
// that could name another folder ("", ".", "..", or one with a "/") has none.

// The value of `key` in the first place that holds it, or nothing.
std::optional<Value> PreferencesCopyAppValue(absl::string_view key,
                                             absl::string_view application_id);

// Whether management forces `key`: the first place holds it.
bool PreferencesAppValueIsForced(absl::string_view key,
                                 absl::string_view application_id);

}  // namespace platform

#endif  // PLATFORM_SYSTEM_MANAGED_PREFERENCES_H_
