#include "platform/foundation/backup_exclusion.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/foundation/file_manager.h"

namespace platform {
namespace {

std::mutex& FailureMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

ErrorPtr& InstalledFailure() {
  static auto* failure = new ErrorPtr;
  return *failure;
}

ErrorPtr CheckExists(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return nullptr;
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
  if (excluded != nullptr) *excluded = false;
  return nullptr;
}

ErrorPtr SetExcludedFromBackup(const std::string& path, bool excluded) {
  static_cast<void>(excluded);
  {
    std::lock_guard<std::mutex> lock(FailureMutex());
    if (InstalledFailure() != nullptr) return InstalledFailure();
  }
  return CheckExists(path);
}

ScopedBackupExclusionFailure::ScopedBackupExclusionFailure(ErrorPtr error) {
  std::lock_guard<std::mutex> lock(FailureMutex());
  previous_ = std::exchange(InstalledFailure(), std::move(error));
}

ScopedBackupExclusionFailure::~ScopedBackupExclusionFailure() {
  std::lock_guard<std::mutex> lock(FailureMutex());
  InstalledFailure() = std::move(previous_);
}

}  // namespace platform
