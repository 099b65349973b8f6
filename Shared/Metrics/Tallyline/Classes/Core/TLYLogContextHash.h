#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYLOGCONTEXTHASH_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYLOGCONTEXTHASH_H_

#include <string>

#include "Shared/Metrics/Tallyline/log_store.pb.h"

using TLYLogContext = tallyline::ios::LogContext;
using TLYUploaderState = tallyline::ios::UploaderState;
using TLYBootCount = tallyline::ios::BootCount;

// The context's part of its folder name: the MD5 digest of its deterministic
// serialisation as 32 lower-case hexadecimal digits (-[TLYLogContext
// hashForFilePath]).
std::string hashForFilePath(const TLYLogContext& context);

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYLOGCONTEXTHASH_H_
