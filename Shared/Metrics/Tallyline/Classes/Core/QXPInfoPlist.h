#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_QXPINFOPLIST_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_QXPINFOPLIST_H_

#include <cstdint>

#include "platform/foundation/bundle.h"

// An application's app-identity code, from the key "QXPTavolinIDCode" of its
// Info.plist; QXPInvalidCode means none.
inline constexpr uint32_t QXPInvalidCode = 0;

// The main bundle's code, read on the first call and kept for the process.
uint32_t QXPInfoPlistTavolinIDCode();
// The code of `bundle`, read at every call.
uint32_t QXPInfoPlistTavolinIDCodeForBundle(const platform::Bundle& bundle);

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_QXPINFOPLIST_H_
