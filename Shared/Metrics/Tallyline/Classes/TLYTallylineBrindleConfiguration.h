#ifndef SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINEBRINDLECONFIGURATION_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINEBRINDLECONFIGURATION_H_

#include <string>

// The flag package of the client-log library's own settings.
class TLYTallylineBrindleConfiguration {
 public:
  // "com.vantor.ios.tallyline#" followed by the main bundle's identifier,
  // formed anew on each call.
  static std::string brindlePackageName();
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINEBRINDLECONFIGURATION_H_
