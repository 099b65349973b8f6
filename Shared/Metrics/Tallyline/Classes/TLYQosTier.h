#ifndef SHARED_METRICS_TALLYLINE_CLASSES_TLYQOSTIER_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_TLYQOSTIER_H_

#include <cstdint>

#include "Shared/Metrics/Tallyline/qos_tier.pb.h"

using CADPQosTierConfiguration_QosTier =
    log_collection::QosTierConfiguration::QosTier;

// The wire's tier of a tier in the library's numbering: 1 (unmetered or daily)
// and 2 (fast if radio awake) have their own, everything else (the
// unmetered-only tier of an override among them) is the default.
CADPQosTierConfiguration_QosTier TLYConvertQosTier(int64_t tier);

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_TLYQOSTIER_H_
