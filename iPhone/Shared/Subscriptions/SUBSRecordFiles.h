#ifndef IPHONE_SHARED_SUBSCRIPTIONS_SUBSRECORDFILES_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_SUBSRECORDFILES_H_

#include <sys/types.h>

#include "absl/strings/string_view.h"
#include "google/protobuf/message_lite.h"
#include "platform/foundation/error.h"

// What the session manager and the telemetry share about their record files.

// The mode of the record files: only the user reads them.
inline constexpr mode_t kSUBSRecordFileMode = 0600;

// The domain of a record that does not parse.
inline constexpr absl::string_view kSUBSRecordErrorDomain =
    "com.vantor.zarn.record";

// Parses `bytes` into `*record` (cleared first); an error when they are no
// encoding of it.
platform::ErrorPtr SUBSParseRecord(absl::string_view bytes,
                                   google::protobuf::MessageLite* record);

// The file manager's error for a file location that cannot be had (no
// Application Support folder).
platform::ErrorPtr SUBSNoFileError();

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_SUBSRECORDFILES_H_
