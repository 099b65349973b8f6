#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYCLIENTINFOMAKER_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYCLIENTINFOMAKER_H_

#include "Shared/Metrics/Tallyline/client_info.pb.h"

using CADPClientInfo = log_collection::ClientInfo;

// Builds the record that says what kind of client sent the events and on which
// operating system: a desktop client on "mac" with the system's version. The
// version is read once per process; every call returns a copy of its own.
class TLYClientInfoMaker {
 public:
  // The argument has no effect on this platform, which gathers no
  // accessibility state.
  CADPClientInfo makeClientInfo(bool includeAccessibilityInfo) const;
  static CADPClientInfo makeClientInfoInternal();
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYCLIENTINFOMAKER_H_
