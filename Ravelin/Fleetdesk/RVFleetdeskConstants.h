#ifndef RAVELIN_FLEETDESK_RVFLEETDESKCONSTANTS_H_
#define RAVELIN_FLEETDESK_RVFLEETDESKCONSTANTS_H_

#include "Ravelin/Shared/RVSharedConstants.h"
#include "absl/strings/string_view.h"

// The policy type of the update agent's machine-level policy.
inline constexpr absl::string_view kRVVantorUpdatePolicyType =
    "vantor/machine-level-tarrant";

#endif  // RAVELIN_FLEETDESK_RVFLEETDESKCONSTANTS_H_
