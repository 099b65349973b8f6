/*
 * Applies the device-management parse and serialize rules on top of the protobuf runtime: partial
 * parse and serialize, so required fields go unchecked. After a successful structural parse, a
 * reflection walk rejects any string field whose bytes are not well-formed UTF-8. ParseWireMessage
 * fails first on a malformed encoding, then on the first bad string that CheckStrings finds;
 * CheckStrings recurses through singular and repeated message fields. IsValidUTF8 keeps lengths
 * within the int the validator takes.
 */
#include "Ravelin/Fleetdesk/FleetdeskWireFormat.h"

#include <climits>
#include <vector>

#include "absl/strings/str_cat.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/stubs/common.h"

namespace fleetdesk {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// The first string field of `message`, at any depth, whose bytes are not
// UTF-8; an OK status when there is none.
absl::Status CheckStrings(const Message& message) {
  const Reflection* reflection = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  // ListFields yields only fields that are present, so absent strings and messages are never
  // visited. Unknown fields are not listed, so their bytes go unchecked.
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    // Only TYPE_STRING is checked. TYPE_BYTES fields share the C++ string type but fall through
    // both branches, so they take any bytes.
    if (field->type() == FieldDescriptor::TYPE_STRING) {
      if (field->is_repeated()) {
        const int count = reflection->FieldSize(message, field);
        for (int i = 0; i < count; ++i) {
          // Reflection may copy into scratch instead of returning a reference to its own storage,
          // so scratch must outlive the check.
          std::string scratch;
          if (!IsValidUTF8(reflection->GetRepeatedStringReference(
                  message, field, i, &scratch))) {
            return absl::InvalidArgumentError(
                absl::StrCat("String field ", field->full_name(), "[", i,
                             "] holds bytes that are not valid UTF-8."));
          }
        }
      } else {
        std::string scratch;
        if (!IsValidUTF8(
                reflection->GetStringReference(message, field, &scratch))) {
          return absl::InvalidArgumentError(
              absl::StrCat("String field ", field->full_name(),
                           " holds bytes that are not valid UTF-8."));
        }
      }
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      // The first failing sub-message's status is returned unchanged, so the error names the
      // innermost offending field, such as a nested bundle_identifier.
      if (field->is_repeated()) {
        const int count = reflection->FieldSize(message, field);
        for (int i = 0; i < count; ++i) {
          absl::Status inner =
              CheckStrings(reflection->GetRepeatedMessage(message, field, i));
          if (!inner.ok()) return inner;
        }
      } else {
        absl::Status inner =
            CheckStrings(reflection->GetMessage(message, field));
        if (!inner.ok()) return inner;
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace

bool IsValidUTF8(absl::string_view text) {
  // The validator takes an int length, so a longer text is refused rather than truncated.
  if (text.size() > static_cast<size_t>(INT_MAX)) return false;
  return google::protobuf::internal::IsStructurallyValidUTF8(
      text.data(), static_cast<int>(text.size()));
}

absl::Status ParseWireMessage(absl::string_view bytes, Message* message) {
  if (bytes.size() > static_cast<size_t>(INT_MAX) ||
      !message->ParsePartialFromArray(bytes.data(),
                                      static_cast<int>(bytes.size()))) {
    return absl::InvalidArgumentError(
        absl::StrCat("The bytes are no valid ",
                     message->GetDescriptor()->full_name(), " message."));
  }
  // The UTF-8 walk runs only after the structure parsed; a malformed encoding reports the parse
  // error instead.
  return CheckStrings(*message);
}

std::string SerializeWireMessage(const Message& message) {
  std::string bytes;
  message.SerializePartialToString(&bytes);
  return bytes;
}

}  // namespace fleetdesk
