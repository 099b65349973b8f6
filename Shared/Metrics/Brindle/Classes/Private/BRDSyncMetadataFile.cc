/*
 * Reads, writes and merges the sync metadata record kept in the shared uncommitted directory.
 * Reading treats a missing or unparsable file as an empty record, while path and read failures
 * give none with the error set. Writing serializes the whole record, and appending adds scopes
 * without duplicates.
 */
#include "Shared/Metrics/Brindle/Classes/Private/BRDSyncMetadataFile.h"

#include <string>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDRecordParsing.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"

std::optional<EBISyncMetadata> BRDReadSyncMetadata(absl::string_view fileName,
                                                   platform::ErrorPtr* error) {
  std::optional<std::string> path = BRDURL::sharedSubDirectoryWithName(
      BRDURLUncommittedDirectory, fileName, error);
  if (!path.has_value()) return std::nullopt;
  EBISyncMetadata metadata;
  // A missing file is a first sync, not an error.
  if (!platform::FileManager::defaultManager().fileExistsAtPath(*path)) {
    return metadata;
  }
  std::string bytes;
  platform::ErrorPtr failure = platform::ReadDataFromFile(*path, &bytes);
  if (failure != nullptr) {
    if (error != nullptr) *error = std::move(failure);
    // The read failure is tagged as a file error before none is returned.
    BRDBrindleError::fileError(error);
    return std::nullopt;
  }
  // Parse errors are dropped, and a fresh empty record is returned instead of whatever the failed
  // parse left partly filled in `metadata`.
  if (!BRDParseRecord(bytes, metadata, nullptr)) return EBISyncMetadata();
  return metadata;
}

platform::ErrorPtr BRDWriteSyncMetadata(const EBISyncMetadata& metadata,
                                        absl::string_view fileName) {
  platform::ErrorPtr error;
  BRDURL::writeDataToSharedDirectory(metadata.SerializeAsString(),
                                     BRDURLUncommittedDirectory, fileName,
                                     &error);
  return error;
}

void BRDAppendMissingScopes(EBISyncMetadata& metadata,
                            const BRDScopeSet& scopes) {
  BRDScopeSet known;
  // The set is seeded with the stored scopes, so only new ones are appended. A scope repeated
  // within `scopes` is also added only once, because insert reports false the second time.
  for (const EXQScope& scope : metadata.synced_scope()) known.insert(scope);
  for (const EXQScope& scope : scopes.scopes()) {
    if (known.insert(scope)) *metadata.add_synced_scope() = scope;
  }
}
