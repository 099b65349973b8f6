#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDSTANDARDVSPLOGMETADATA_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDSTANDARDVSPLOGMETADATA_H_

#include "Shared/Logging/VSPLogMetadata.h"
#include "absl/strings/string_view.h"

inline constexpr absl::string_view BRDLogComponent = "com.vantor.brindle";

// The metadata every structured log line of the flag library carries: the
// component "com.vantor.brindle". Made once, shared afterwards.
const VSPLogMetadata::Ptr& BRDStandardVSPLogMetadata();

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDSTANDARDVSPLOGMETADATA_H_
