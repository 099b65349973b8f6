#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_PRIVATE_TLYCLIENTINFOTEMPLATE_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_PRIVATE_TLYCLIENTINFOTEMPLATE_H_

#include "Shared/Metrics/Tallyline/client_info.pb.h"
#include "platform/system/operating_system_version.h"

// The client-information record of a system of `version`: client type
// desktop, os "mac", "<major>.<minor>" and "<major>.<minor>.<patch>".
log_collection::ClientInfo TLYClientInfoTemplate(
    const platform::OperatingSystemVersion& version);

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_PRIVATE_TLYCLIENTINFOTEMPLATE_H_
