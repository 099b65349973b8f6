/*
 * Turns raw bytes into a protobuf message, and builds the file-domain no-such-file error for a
 * missing file location. Both return null on success or an error with a localized description.
 */
#include "iPhone/Shared/Subscriptions/SUBSRecordFiles.h"

#include <climits>
#include <string>

#include "platform/foundation/file_manager.h"

platform::ErrorPtr SUBSParseRecord(absl::string_view bytes,
                                   google::protobuf::MessageLite* record) {
  record->Clear();
  // ParseFromArray takes an int length, so input longer than INT_MAX is refused before the cast.
  if (bytes.size() <= static_cast<size_t>(INT_MAX) &&
      record->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return nullptr;
  }
  // Cleared again so failed or oversized input leaves an empty record, not a partly filled one.
  record->Clear();
  platform::Error::UserInfo info;
  info.emplace(std::string(platform::kLocalizedDescriptionKey),
               platform::Value("The data is not a valid " +
                               record->GetTypeName() + " record."));
  return platform::Error::Create(std::string(kSUBSRecordErrorDomain), 1,
                                 std::move(info));
}

platform::ErrorPtr SUBSNoFileError() {
  platform::Error::UserInfo info;
  info.emplace(std::string(platform::kLocalizedDescriptionKey),
               platform::Value("No file location."));
  return platform::Error::Create(std::string(platform::kFileErrorDomain),
                                 platform::kFileNoSuchFileError,
                                 std::move(info));
}
