#ifndef RAVELIN_SHARED_RVSHAREDCONSTANTS_H_
#define RAVELIN_SHARED_RVSHAREDCONSTANTS_H_

#include "absl/strings/string_view.h"

// The error domain of the updater's path and bundle helpers.
inline constexpr absl::string_view kRVSharedErrorDomain =
    "com.vantor.Ravelin.SharedErrorDomain";

// The update agent's bundle and where its programs lie inside it, relative to
// the updater folder.
inline constexpr absl::string_view kRVRavelinBundleID = "com.vantor.Ravelin";
inline constexpr absl::string_view kRVRavelinBundleFilename =
    "VantorSoftwareUpdate.bundle";
inline constexpr absl::string_view kRVPathThroughVSUBundleToAgent =
    "VantorSoftwareUpdate.bundle/Contents/Helpers/"
    "VantorSoftwareUpdateAgent.app/Contents/MacOS/VantorSoftwareUpdateAgent";
inline constexpr absl::string_view kRVPathThroughVSUBundleToFallback =
    "VantorSoftwareUpdate.bundle/Contents/Helpers/Launchwarden";

// The policy cache's signing-key record: its key among the cached policies and
// its entry name in the cache folder.
inline constexpr absl::string_view kCachedPolicyInfoKey = "CachedPolicyInfo";

#endif  // RAVELIN_SHARED_RVSHAREDCONSTANTS_H_
