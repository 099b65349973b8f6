#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDBreakableLock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "Shared/Logging/VSPLogInternal.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/BRDStandardVSPLogMetadata.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDAssert.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDRecordParsing.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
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

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The guard's file: hidden, so that listings of the folder skip it. Every
// process that shares the lock must name it alike.
std::string GuardFileOf(const std::string& lockFile) {
  return absl::StrCat(FolderOf(lockFile), "/.", NameOf(lockFile), ".guard");
}

// Takers name their replacement folders so; see
// RemoveAbandonedReplacementDirectories.
constexpr char kReplacementPrefix[] = ".brd-lock-";

// A fresh hidden folder beside the lock file, so that the final move is a
// rename on one volume and listings of that folder skip it.
std::optional<std::string> MakeReplacementDirectory(const std::string& lockFile,
                                                    platform::ErrorPtr* error) {
  std::string pattern =
      absl::StrCat(FolderOf(lockFile), "/", kReplacementPrefix, "XXXXXX");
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

// Takers make and remove their replacement folders only while they hold the
// guard, so one found by a guard holder was left by a taker that died
// mid-take. Only real folders of that name go; links and other files stay.
void RemoveAbandonedReplacementDirectories(const std::string& lockFile) {
  std::error_code failure;
  std::filesystem::directory_iterator entries(FolderOf(lockFile), failure);
  if (failure) return;
  std::vector<std::string> abandoned;
  for (const std::filesystem::directory_entry& entry : entries) {
    std::error_code ignored;
    if (absl::StartsWith(entry.path().filename().string(),
                         kReplacementPrefix) &&
        entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      abandoned.push_back(entry.path().string());
    }
  }
  for (const std::string& folder : abandoned) {
    RemoveReplacementDirectory(folder);
  }
}

// Every step that reads the lock file and then acts on what it read (taking,
// breaking, checking, giving back) holds this: an exclusive advisory lock on
// the guard file, between processes and between objects of one process alike.
// Without it two processes that read the same stale stamp both break the
// lock, and with the same uptime both find their own stamp in the file. The
// kernel lets go of it when its holder dies, so it never goes stale.
//
// The guard file is made 0600 and must be a regular file of this user that
// no one else may open: any user who can open a file may hold a lock on it,
// so a folder or a readable file would let another user stall every holder.
class LockFileGuard {
 public:
  enum class Outcome { kHeld, kBusy, kFailed };

  // Fails with kBusy at once when someone else has the guard.
  static LockFileGuard TakeOrFail(const std::string& guardFile) {
    return LockFileGuard(guardFile, nullptr);
  }
  // Waits while someone else has the guard, for at most the lock's time-out
  // of `clock`'s uptime; kBusy past that.
  static LockFileGuard TakeWithin(const std::string& guardFile,
                                  const TLYClockProtocol& clock) {
    return LockFileGuard(guardFile, &clock);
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
  LockFileGuard(const std::string& guardFile, const TLYClockProtocol* clock) {
    if (!Open(guardFile)) return;
    if (TryLock()) return;
    if (outcome_ != Outcome::kBusy || clock == nullptr) return;
    // No blocking flock: it would wait without limit. The pauses grow, since a
    // holder at work keeps the guard for a few file operations only.
    const int64_t start = clock->uptimeMilliseconds();
    absl::Duration pause = absl::Milliseconds(1);
    while (true) {
      absl::SleepFor(pause);
      pause = std::min(pause * 2, kLongestPause);
      if (TryLock() || outcome_ != Outcome::kBusy) return;
      if (static_cast<__int128>(clock->uptimeMilliseconds()) - start >=
          BRDBreakableLockTimeoutMilliseconds) {
        return;
      }
    }
  }

  // Opens (or makes) the guard file, refusing anything but a regular file of
  // this user that only this user may open.
  bool Open(const std::string& guardFile) {
    int fd;
    do {
      // O_NONBLOCK: a FIFO put in its place must not stall the open.
      fd = ::open(
          guardFile.c_str(),
          O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
          kGuardFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      errno_ = errno;
      return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
      errno_ = errno;
      ::close(fd);
      return false;
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      errno_ = EPERM;
      ::close(fd);
      return false;
    }
    fd_ = fd;
    return true;
  }

  // One try without waiting; sets the outcome.
  bool TryLock() {
    int result;
    do {
      result = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
      outcome_ = Outcome::kHeld;
      return true;
    }
    errno_ = errno;
    outcome_ = errno_ == EWOULDBLOCK ? Outcome::kBusy : Outcome::kFailed;
    return false;
  }

  static constexpr mode_t kGuardFileMode = 0600;
  static constexpr absl::Duration kLongestPause = absl::Milliseconds(50);

  int fd_ = -1;
  int errno_ = 0;
  Outcome outcome_ = Outcome::kFailed;
};

// For haveLock and unlock: whether the guard is held; when not, one log line
// says why.
bool GuardHeldOrLogged(const LockFileGuard& guard) {
  switch (guard.outcome()) {
    case LockFileGuard::Outcome::kHeld:
      return true;
    case LockFileGuard::Outcome::kBusy:
      LogError(__func__, __LINE__, "Gave up waiting for the lock file's guard");
      return false;
    case LockFileGuard::Outcome::kFailed:
      LogError(__func__, __LINE__, "Could not take the lock file's guard: %@",
               platform::Error::FromErrno(guard.error_number()));
      return false;
  }
  return false;
}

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
  const LockFileGuard guard = LockFileGuard::TakeOrFail(GuardFileOf(file_));
  if (guard.outcome() == LockFileGuard::Outcome::kBusy) {
    return BRDBrindleError::error(error, BRDBrindleErrorCodeLocked);
  }
  if (guard.outcome() == LockFileGuard::Outcome::kFailed) {
    if (error != nullptr)
      *error = platform::Error::FromErrno(guard.error_number());
    return BRDBrindleError::fileError(error);
  }
  RemoveAbandonedReplacementDirectories(file_);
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
  const LockFileGuard guard =
      LockFileGuard::TakeWithin(GuardFileOf(file_), *clock_);
  // Unknown is not lost: the stamp stays, for unlock to give the lock back.
  if (!GuardHeldOrLogged(guard)) return false;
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

bool BRDBreakableLock::unlock() {
  if (!lock_data_.has_value()) return true;
  const LockFileGuard guard =
      LockFileGuard::TakeWithin(GuardFileOf(file_), *clock_);
  if (!GuardHeldOrLogged(guard)) {
    lock_data_.reset();
    return false;
  }
  if (HaveLockUnderGuard()) {
    if (platform::ErrorPtr failure =
            platform::FileManager::defaultManager().removeItemAtPath(file_)) {
      LogError(__func__, __LINE__, "Could not delete lock file: %@", failure);
    }
  }
  lock_data_.reset();
  return true;
}
