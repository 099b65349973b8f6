#ifndef SHARED_METRICS_BRINDLE_CLASSES_PRIVATE_BRDSYNCMETADATAFILE_H_
#define SHARED_METRICS_BRINDLE_CLASSES_PRIVATE_BRDSYNCMETADATAFILE_H_

#include <optional>

#include "Shared/Metrics/Brindle/Classes/BRDQuaverSyncer.h"
#include "Shared/Metrics/Brindle/flat_file_store.pb.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"

// The sync metadata files of both syncers, in the shared folder
// "uncommitted". Reading: none with the error when the folder cannot be made
// or the file exists but cannot be read (-10); a missing file, or one that
// does not parse, is an empty record (the damaged file is replaced at the next
// write).
std::optional<EBISyncMetadata> BRDReadSyncMetadata(absl::string_view fileName,
                                                   platform::ErrorPtr* error);
// Replaces the file atomically; the error of a failed write.
platform::ErrorPtr BRDWriteSyncMetadata(const EBISyncMetadata& metadata,
                                        absl::string_view fileName);
// Appends each scope of the set that the record's synced scopes lack.
void BRDAppendMissingScopes(EBISyncMetadata& metadata,
                            const BRDScopeSet& scopes);

#endif  // SHARED_METRICS_BRINDLE_CLASSES_PRIVATE_BRDSYNCMETADATAFILE_H_
