/*
 * Parses a serialized record from raw bytes and, when parsing fails, builds a platform error in
 * the parse domain that names the record's type.
 */
#include "Shared/Metrics/Brindle/Classes/Private/BRDRecordParsing.h"

#include <climits>
#include <string>

#include "absl/strings/str_cat.h"

bool BRDParseRecord(absl::string_view bytes,
                    google::protobuf::MessageLite& record,
                    platform::ErrorPtr* error) {
  // A size above INT_MAX fails here instead of being narrowed to int, so an oversized buffer
  // reports a parse error.
  if (bytes.size() <= static_cast<size_t>(INT_MAX) &&
      record.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return true;
  }
  if (error != nullptr) {
    *error = platform::Error::Create(
        std::string(BRDRecordParseErrorDomain), 1,
        {{std::string(platform::kLocalizedDescriptionKey),
          platform::Value(
              absl::StrCat("Could not parse ", record.GetTypeName(), "."))}});
  }
  return false;
}
