#ifndef SHARED_LOGGING_CHNLOG_H_
#define SHARED_LOGGING_CHNLOG_H_

#include <memory>

#include "Shared/Logging/CHNLogFilter.h"
#include "Shared/Logging/VSPLogLevel.h"

// The level below which the performance-monitoring library's own lines are
// dropped, kept as one of four CHNLogFilter objects (allowed levels 1 to 4)
// among the shared multiplexer's global filters.

// The one-time set-up: makes the four filters and installs the error one, so
// that until the level changes the library's lines below error are dropped.
// Later calls do nothing.
void CHNLogInitialize();

// Makes the filter for `level` the only one of the four installed (the debug
// one for levels 0 and 1); none for a level above 4, which lets the library's
// lines through at every level. Concurrent calls leave one filter installed.
void CHNLogSetGlobalFilterLevel(VSPLogLevel level);
void CHNSetLogLevel(VSPLogLevel level);

// The filter for `level` after the one-time set-up: debug for 0 and 1, info
// for 2, error for 3, fault for 4, none above.
std::shared_ptr<const CHNLogFilter> CHNLogFilterForLevel(VSPLogLevel level);

#endif  // SHARED_LOGGING_CHNLOG_H_
