/*
 * Maps library tiers 1 and 2 to their own wire tiers and every other value, such as 0, -1 or 4, to
 * DEFAULT.
 */
#include "Shared/Metrics/Tallyline/Classes/TLYQosTier.h"

CADPQosTierConfiguration_QosTier TLYConvertQosTier(int64_t tier) {
  switch (tier) {
    case 1:
      return log_collection::QosTierConfiguration::UNMETERED_OR_DAILY;
    case 2:
      return log_collection::QosTierConfiguration::FAST_IF_RADIO_AWAKE;
    default:
      return log_collection::QosTierConfiguration::DEFAULT;
  }
}
