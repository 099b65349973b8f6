#ifndef SHARED_METRICS_TALLYLINE_DETERMINISTIC_SERIALIZATION_H_
#define SHARED_METRICS_TALLYLINE_DETERMINISTIC_SERIALIZATION_H_

#include <string>

#include "google/protobuf/message_lite.h"

namespace tallyline {

// The record's binary form with map entries written in key order, so that
// records built alike give the same bytes in every run and process. Use it
// wherever the bytes serve as a key or as hash input (a log-context folder
// name, a scope used as a dictionary key, a hash over flag values); plain
// serialisation may order map entries differently. Known fields come in
// field-number order and unknown fields in the order they were read. A record
// whose required fields are missing is written as far as it goes.
std::string SerializeDeterministically(
    const google::protobuf::MessageLite& record);

}  // namespace tallyline

#endif  // SHARED_METRICS_TALLYLINE_DETERMINISTIC_SERIALIZATION_H_
