/*
 * Returns one process-wide instance, created on first call and never destroyed.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYUIKitAXUtils.h"

TLYUIKitAXUtils& TLYUIKitAXUtils::sharedInstance() {
  static auto* instance = new TLYUIKitAXUtils;
  return *instance;
}
