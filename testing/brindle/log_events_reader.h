#ifndef TESTING_BRINDLE_LOG_EVENTS_READER_H_
#define TESTING_BRINDLE_LOG_EVENTS_READER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogOutputStream.h"

namespace vt_testing {

// Every record of every log file of a log source under a log directory's
// default tier, as the shared log writer left them (flush it first).
std::vector<CADPLogEvent> LogEventsOf(const std::string& directory,
                                      int64_t logSource);

}  // namespace vt_testing

#endif  // TESTING_BRINDLE_LOG_EVENTS_READER_H_
