#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINEERRORS_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINEERRORS_H_

#include <cstdint>

#include "absl/strings/string_view.h"

// The client-log library's error domain; its codes are negative.
inline constexpr absl::string_view TLYTallylineErrorDomain =
    "com.vantor.tallyline";
// Another process (or another lock object) holds the uploader lock.
inline constexpr int64_t TLYTallylineErrorUploaderLocked = -2;

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINEERRORS_H_
