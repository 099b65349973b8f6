#ifndef RAVELIN_FLEETDESK_RVFLEETDESKCONSTANTS_H_
#define RAVELIN_FLEETDESK_RVFLEETDESKCONSTANTS_H_

#include <cstdint>

#include "Ravelin/Shared/RVSharedConstants.h"
#include "absl/strings/string_view.h"

// The HTTP statuses the client acts on: exactly 200 is success, and 410 is how
// the server revokes the device.
inline constexpr int64_t kRVHTTPStatusOK = 200;
inline constexpr int64_t kRVHTTPStatusGone = 410;

// Upper bounds of the update policy's values: the check period (30 days) and
// the length of the window in which updates are held back (16 hours), in
// minutes.
inline constexpr int64_t kRVMaxAutoUpdateCheckPeriodMinutes = 43200;
inline constexpr int64_t kRVMaxUpdatesSuppressedDurationMin = 960;

// The policy type of the update agent's machine-level policy.
inline constexpr absl::string_view kRVVantorUpdatePolicyType =
    "vantor/machine-level-tarrant";

// The built-in policy verification key that anchors the policy signing-key
// chain: the DER SubjectPublicKeyInfo of a 2048-bit RSA public key. It is a
// deployment value, set by the build (FLEETDESK_POLICY_VERIFICATION_KEY).
inline constexpr int kRVPolicyVerificationKeyLength = 294;
extern "C" const unsigned char
    kRVPolicyVerificationKey[kRVPolicyVerificationKeyLength];

// The library's version, as the update agent reads it.
extern "C" const double FleetdeskVersionNumber;
extern "C" const unsigned char FleetdeskVersionString[];

#endif  // RAVELIN_FLEETDESK_RVFLEETDESKCONSTANTS_H_
