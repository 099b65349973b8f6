/*
 * Implements the backup-exclusion value as an existence check. lstat decides, and a failure
 * becomes a file-domain error that wraps the errno error and carries the path. A process-wide
 * installed failure, guarded by one mutex and swapped in and out by ScopedBackupExclusionFailure,
 * overrides SetExcludedFromBackup only. IsExcludedFromBackup never consults it.
 */
#include "platform/foundation/backup_exclusion.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"
#include "platform/foundation/file_manager.h"

namespace platform {
namespace {

base::Mutex& FailureMutex() {
  static auto* mu = new base::Mutex;
  return *mu;
}

ErrorPtr& InstalledFailure() ABSL_EXCLUSIVE_LOCKS_REQUIRED(FailureMutex()) {
  static auto* failure = new ErrorPtr;
  return *failure;
}

ErrorPtr CheckExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow symbolic links, so a link whose target is gone still counts as existing.
  if (::lstat(path.c_str(), &st) == 0) return nullptr;
  // errno is saved at once, before building the error can make other calls that change it.
  const int saved = errno;
  return Error::Create(
      std::string(kFileErrorDomain),
      saved == ENOENT || saved == ENOTDIR ? kFileNoSuchFileError
                                          : kFileReadUnknownError,
      {{std::string(kUnderlyingErrorKey),
        std::shared_ptr<const Object>(Error::FromErrno(saved))},
       {std::string(kFilePathErrorKey), Value(path)}});
}

}  // namespace

ErrorPtr IsExcludedFromBackup(const std::string& path, bool* excluded) {
  if (ErrorPtr error = CheckExists(path)) return error;
  // `excluded` is written only on success; on error it is left as the caller set it.
  if (excluded != nullptr) *excluded = false;
  return nullptr;
}

ErrorPtr SetExcludedFromBackup(const std::string& path, bool excluded) {
  static_cast<void>(excluded);
  {
    base::MutexLock lock(FailureMutex());
    // The installed failure is returned before the existence check, so even a missing path yields
    // it.
    if (InstalledFailure() != nullptr) return InstalledFailure();
  }
  return CheckExists(path);
}

ScopedBackupExclusionFailure::ScopedBackupExclusionFailure(ErrorPtr error) {
  base::MutexLock lock(FailureMutex());
  // std::exchange keeps the outer value, so nested scopes restore correctly when they end in
  // reverse order of creation.
  previous_ = std::exchange(InstalledFailure(), std::move(error));
}

ScopedBackupExclusionFailure::~ScopedBackupExclusionFailure() {
  base::MutexLock lock(FailureMutex());
  InstalledFailure() = std::move(previous_);
}

}  // namespace platform
