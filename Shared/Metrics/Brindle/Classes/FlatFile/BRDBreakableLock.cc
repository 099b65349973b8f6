#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDBreakableLock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "Shared/Logging/VSPLogInternal.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/BRDStandardVSPLogMetadata.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDAssert.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDRecordParsing.h"
#include "absl/strings/str_cat.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"

namespace {

using experiments::brindle::ios::BreakableLockData;

constexpr mode_t kLockFileMode = 0644;

template <typename... Args>
void LogError(const char* function, int line, const char* format,
              const Args&... args) {
  static constexpr int kObjectTypes[] = {VSPLogParameterTypeObject};
  VSPLogInternal(VSPLogLevelError, __FILE__, function, line,
                 BRDStandardVSPLogMetadata(), static_cast<int>(sizeof...(Args)),
                 kObjectTypes, format, args...);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A fresh hidden folder beside the lock file, so that the final move is a
// rename on one volume and listings of that folder skip it.
std::optional<std::string> MakeReplacementDirectory(const std::string& lockFile,
                                                    platform::ErrorPtr* error) {
  std::string pattern = absl::StrCat(FolderOf(lockFile), "/.brd-lock-XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    if (error != nullptr) *error = platform::Error::FromErrno(errno);
    BRDBrindleError::fileError(error);
    return std::nullopt;
  }
  return std::string(buffer.data());
}

void RemoveReplacementDirectory(const std::string& folder) {
  if (platform::FileManager::defaultManager().removeItemAtPath(folder) !=
      nullptr) {
    LogError(__func__, __LINE__, "Couldn't remove temporary directory");
  }
}

// Every step that reads the lock file and then acts on what it read (taking,
// breaking, checking, giving back) holds this: an exclusive advisory lock on
// the folder of the lock file, between processes and between objects of one
// process alike. Without it two processes that read the same stale stamp both
// break the lock, and with the same uptime both find their own stamp in the
// file. The kernel lets go of it when its holder dies, so it never goes stale.
class LockFileGuard {
 public:
  enum class Mode { kWait, kFailWhenBusy };
  enum class Outcome { kHeld, kBusy, kFailed };

  LockFileGuard(const std::string& lockFile, Mode mode) {
    fd_ =
        ::open(FolderOf(lockFile).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      errno_ = errno;
      return;
    }
    const int operation = LOCK_EX | (mode == Mode::kFailWhenBusy ? LOCK_NB : 0);
    int result;
    do {
      result = ::flock(fd_, operation);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
      outcome_ = Outcome::kHeld;
      return;
    }
    errno_ = errno;
    outcome_ = errno_ == EWOULDBLOCK ? Outcome::kBusy : Outcome::kFailed;
    ::close(fd_);
    fd_ = -1;
  }
  ~LockFileGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  LockFileGuard(const LockFileGuard&) = delete;
  LockFileGuard& operator=(const LockFileGuard&) = delete;

  Outcome outcome() const { return outcome_; }
  // Why the guard could not be had (kFailed).
  int error_number() const { return errno_; }

 private:
  int fd_ = -1;
  int errno_ = 0;
  Outcome outcome_ = Outcome::kFailed;
};

// Whether a stamp keeps the lock held at `now`: it lies in the closed range
// from now - timeout to now. Compared without overflow.
bool IsFresh(int64_t stamp, int64_t now) {
  if (stamp > now) return false;
  return static_cast<__int128>(now) - stamp <=
         BRDBreakableLockTimeoutMilliseconds;
}

}  // namespace

BRDBreakableLock::BRDBreakableLock(std::string file, TLYClockRef clock)
    : file_(std::move(file)), clock_(std::move(clock)) {}

bool BRDBreakableLock::lockWithError(platform::ErrorPtr* error) {
  if (lock_data_.has_value()) {
    BRDReportAssertionFailure(__func__, __FILE__, __LINE__, "Already locked!");
    return BRDBrindleError::error(error, BRDBrindleErrorCodeInvalidArgument);
  }
  // Never waits: a guard in use means that another holder is at work on the
  // lock this very moment, which holds it or is about to.
  const LockFileGuard guard(file_, LockFileGuard::Mode::kFailWhenBusy);
  if (guard.outcome() == LockFileGuard::Outcome::kBusy) {
    return BRDBrindleError::error(error, BRDBrindleErrorCodeLocked);
  }
  if (guard.outcome() == LockFileGuard::Outcome::kFailed) {
    if (error != nullptr)
      *error = platform::Error::FromErrno(guard.error_number());
    return BRDBrindleError::fileError(error);
  }
  // Read under the guard, so that no stamp written before lies ahead of it.
  const int64_t now = clock_->uptimeMilliseconds();
  BreakableLockData record;
  record.set_lock_uptime_milliseconds(now);
  const std::string bytes = record.SerializeAsString();

  std::optional<std::string> temporary = MakeReplacementDirectory(file_, error);
  if (!temporary.has_value()) return false;
  const std::string folder = absl::StrCat(*temporary, "/brindle");
  platform::FileManager& files = platform::FileManager::defaultManager();
  platform::ErrorPtr failure = files.createDirectoryAtPath(folder, true);
  if (failure != nullptr) {
    RemoveReplacementDirectory(*temporary);
    if (error != nullptr) *error = std::move(failure);
    return BRDBrindleError::fileError(error);
  }
  const std::string candidate =
      absl::StrCat(folder, "/", BRDBrindleUtil::brd_uuid());
  if (!files.createFileAtPath(candidate, bytes, kLockFileMode)) {
    const int cause = errno;
    RemoveReplacementDirectory(*temporary);
    if (error != nullptr) *error = platform::Error::FromErrno(cause);
    return BRDBrindleError::fileError(error);
  }
  if (files.moveItemAtPath(candidate, file_) == nullptr) {
    lock_data_ = std::move(record);
    RemoveReplacementDirectory(*temporary);
    return true;
  }
  // As a rule the move failed because the lock file exists.
  RemoveReplacementDirectory(*temporary);

  std::optional<BreakableLockData> existing = ReadLockFile();
  if (existing.has_value() &&
      IsFresh(existing->lock_uptime_milliseconds(), now)) {
    return BRDBrindleError::error(error, BRDBrindleErrorCodeLocked);
  }
  failure = platform::WriteDataToFileAtomically(file_, bytes, kLockFileMode);
  if (failure != nullptr) {
    if (error != nullptr) *error = std::move(failure);
    return BRDBrindleError::fileError(error);
  }
  lock_data_ = std::move(record);
  return true;
}

std::optional<BreakableLockData> BRDBreakableLock::ReadLockFile() {
  std::string bytes;
  if (platform::ReadDataFromFile(file_, &bytes) != nullptr) return std::nullopt;
  BreakableLockData record;
  platform::ErrorPtr parse_error;
  if (BRDParseRecord(bytes, record, &parse_error)) return record;
  LogError(__func__, __LINE__, "Lock file corrupt. Error = %@", parse_error);
  if (platform::ErrorPtr failure =
          platform::FileManager::defaultManager().removeItemAtPath(file_)) {
    LogError(__func__, __LINE__, "Could not delete corrupt lock file: %@",
             failure);
  }
  return std::nullopt;
}

bool BRDBreakableLock::haveLock() {
  if (!lock_data_.has_value()) return false;
  const LockFileGuard guard(file_, LockFileGuard::Mode::kWait);
  return HaveLockUnderGuard();
}

bool BRDBreakableLock::HaveLockUnderGuard() {
  if (!lock_data_.has_value()) return false;
  std::optional<BreakableLockData> current = ReadLockFile();
  if (current.has_value() && current->lock_uptime_milliseconds() ==
                                 lock_data_->lock_uptime_milliseconds()) {
    return true;
  }
  // Broken by another process, removed, or corrupt.
  lock_data_.reset();
  return false;
}

void BRDBreakableLock::unlock() {
  const LockFileGuard guard(file_, LockFileGuard::Mode::kWait);
  if (HaveLockUnderGuard()) {
    if (platform::ErrorPtr failure =
            platform::FileManager::defaultManager().removeItemAtPath(file_)) {
      LogError(__func__, __LINE__, "Could not delete lock file: %@", failure);
    }
  }
  lock_data_.reset();
}
