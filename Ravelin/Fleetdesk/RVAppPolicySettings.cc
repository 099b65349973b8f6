/*
 * Decides whether an application's policy settings hold any value; empty strings count as unset.
 */
#include "Ravelin/Fleetdesk/RVAppPolicySettings.h"

bool RVAppPolicySettings::hasDefinedPolicyValues() const {
  return updatePolicy_ != kRVUpdatePolicyNotSet ||
         !targetVersionPrefix_.value_or("").empty() ||
         hasRollbackToTargetVersion_ || !targetChannel_.value_or("").empty();
}
