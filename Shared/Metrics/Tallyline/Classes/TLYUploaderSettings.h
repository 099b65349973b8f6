#ifndef SHARED_METRICS_TALLYLINE_CLASSES_TLYUPLOADERSETTINGS_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_TLYUPLOADERSETTINGS_H_

#include <optional>
#include <string>

#include "absl/strings/string_view.h"

inline constexpr absl::string_view kTLYLogEndpointPath = "/log";
inline constexpr absl::string_view kTLYBatchLogEndpointPath = "/log/batch";

// The server of the log-collection endpoint: the build's setting
// (TALLYLINE_LOG_SERVER) unless a host or a test replaces it before uploaders
// are made. Thread-safe.
class TLYUploaderSettings {
 public:
  // "<scheme>://<host>[:port]", without a trailing "/".
  static std::string serverBaseURL();
  // None goes back to the build's setting.
  static void setServerBaseURL(std::optional<std::string> baseURL);
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_TLYUPLOADERSETTINGS_H_
