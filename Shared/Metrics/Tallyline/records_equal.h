#ifndef SHARED_METRICS_TALLYLINE_RECORDS_EQUAL_H_
#define SHARED_METRICS_TALLYLINE_RECORDS_EQUAL_H_

#include "google/protobuf/message.h"

namespace tallyline {

// True when `a` and `b` are records of the same type that agree field by field:
// which fields are present, their values, and the unknown fields each carries
// (a number from a newer peer that this schema does not know is part of the
// record). Map fields compare as maps, whatever order their entries came in.
// Records of different types are never equal.
bool RecordsEqual(const google::protobuf::Message& a,
                  const google::protobuf::Message& b);

}  // namespace tallyline

#endif  // SHARED_METRICS_TALLYLINE_RECORDS_EQUAL_H_
