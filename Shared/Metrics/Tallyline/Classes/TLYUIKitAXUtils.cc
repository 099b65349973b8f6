/*
 * Hands out one process-wide instance, made on first use and never destroyed.
 */
#include "Shared/Metrics/Tallyline/Classes/TLYUIKitAXUtils.h"

TLYUIKitAXUtils& TLYUIKitAXUtils::sharedInstance() {
  static auto* instance = new TLYUIKitAXUtils;
  return *instance;
}
