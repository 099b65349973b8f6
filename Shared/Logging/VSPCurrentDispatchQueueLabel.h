#ifndef SHARED_LOGGING_VSPCURRENTDISPATCHQUEUELABEL_H_
#define SHARED_LOGGING_VSPCURRENTDISPATCHQUEUELABEL_H_

#include <optional>
#include <string>

// The label of the dispatch queue whose task the caller runs, or none outside
// a queue (and for a queue without a label).
std::optional<std::string> VSPCurrentDispatchQueueLabel();

#endif  // SHARED_LOGGING_VSPCURRENTDISPATCHQUEUELABEL_H_
