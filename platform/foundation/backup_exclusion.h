#ifndef PLATFORM_FOUNDATION_BACKUP_EXCLUSION_H_
#define PLATFORM_FOUNDATION_BACKUP_EXCLUSION_H_

#include <string>

#include "platform/foundation/error.h"

namespace platform {

// The excluded-from-backup resource value of a file or folder. This system
// makes no backups, so the value is kept nowhere: it reads as not excluded,
// and setting it succeeds for any item that exists. A missing item fails with
// the file manager's kFileNoSuchFileError.
ErrorPtr IsExcludedFromBackup(const std::string& path, bool* excluded);
ErrorPtr SetExcludedFromBackup(const std::string& path, bool excluded);

// For its lifetime, makes every SetExcludedFromBackup fail with `error`, as a
// file system that refuses the value would (for tests of the callers' failure
// paths).
class ScopedBackupExclusionFailure {
 public:
  explicit ScopedBackupExclusionFailure(ErrorPtr error);
  ~ScopedBackupExclusionFailure();
  ScopedBackupExclusionFailure(const ScopedBackupExclusionFailure&) = delete;
  ScopedBackupExclusionFailure& operator=(const ScopedBackupExclusionFailure&) =
      delete;

 private:
  ErrorPtr previous_;
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_BACKUP_EXCLUSION_H_
