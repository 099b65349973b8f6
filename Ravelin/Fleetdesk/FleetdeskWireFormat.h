#ifndef RAVELIN_FLEETDESK_FLEETDESKWIREFORMAT_H_
#define RAVELIN_FLEETDESK_FLEETDESKWIREFORMAT_H_

#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "google/protobuf/message.h"

namespace fleetdesk {

// Parses `bytes` as `message` by the rules of the device-management messages:
// required fields are not checked (an absent one reads as its default),
// fields the schema does not know are kept, and the parse fails on a malformed
// encoding or on a string field, at any depth and in repeated fields too,
// whose bytes are not valid UTF-8 (bytes fields take any bytes). The protobuf
// runtime checks no UTF-8 of proto2 strings itself. On failure `message` is
// left cleared or partly filled and must not be used.
absl::Status ParseWireMessage(absl::string_view bytes,
                              google::protobuf::Message* message);

// The binary form of `message`: its set fields in field order, then the
// unknown fields kept from parsing. Written even when a required field is
// absent.
std::string SerializeWireMessage(const google::protobuf::Message& message);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool IsValidUTF8(absl::string_view text);

}  // namespace fleetdesk

#endif  // RAVELIN_FLEETDESK_FLEETDESKWIREFORMAT_H_
