#ifndef SHARED_METRICS_BRINDLE_CLASSES_PRIVATE_BRDRECORDPARSING_H_
#define SHARED_METRICS_BRINDLE_CLASSES_PRIVATE_BRDRECORDPARSING_H_

#include "absl/strings/string_view.h"
#include "google/protobuf/message_lite.h"
#include "platform/foundation/error.h"

// The error of a record that does not parse: this domain, code 1, described
// as "Could not parse <record type>.". Callers pass it on unchanged.
inline constexpr absl::string_view BRDRecordParseErrorDomain = "protobuf.parse";

// Parses `bytes` into `record` (0 bytes give an empty record). On failure sets
// `*error`, when given, to the parse error and returns false.
bool BRDParseRecord(absl::string_view bytes,
                    google::protobuf::MessageLite& record,
                    platform::ErrorPtr* error);

#endif  // SHARED_METRICS_BRINDLE_CLASSES_PRIVATE_BRDRECORDPARSING_H_
