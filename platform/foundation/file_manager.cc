/*
 * Carries out the file manager's operations with POSIX calls: finding the home folder and data
 * folders, making, moving, removing, reading and copying items, listing folders, reading
 * attributes and locating group containers. Failures become FileError values with the errno value,
 * the path and whether it was a read or a write. The home override is process-wide state under one
 * mutex; ScopedHomeDirectory sets and restores it, and while it is set URLForDirectory ignores the
 * XDG variables. Copying recurses through CopyItem and CopyFile into a CopyFailure, which
 * copyItemAtPath turns into an error.
 */
#include "platform/foundation/file_manager.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "platform/foundation/file_error.h"
#include "platform/foundation/scoped_fd.h"

namespace platform {
namespace {

// Allocated once and never deleted, so it is still usable while static objects are being
// destroyed.
base::Mutex& HomeMutex() {
  static auto* mutex = new base::Mutex;
  return *mutex;
}

// The annotation lets thread-safety analysis flag any use of the override without HomeMutex held.
std::optional<std::string>& HomeOverride()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(HomeMutex()) {
  static auto* home = new std::optional<std::string>;
  return *home;
}

// Returns a copy so that the caller can use it after the lock is released.
std::optional<std::string> CurrentHomeOverride() {
  base::MutexLock lock(HomeMutex());
  return HomeOverride();
}

// Only an absolute value counts; an unset, empty or relative variable gives "", and the caller
// then falls back to the home folder.
std::string EnvironmentPath(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : "";
}

using file_error::Access;
using file_error::FileError;

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes `path` and its missing parents with `mode`; an existing folder on the
// way is fine.
ErrorPtr MakeFolders(const std::string& path, mode_t mode) {
  if (path.empty()) {
    return FileError(ENOENT, Access::kWrite, "Cannot create the folder", path);
  }
  // Each component is made in turn, and SkipEmpty drops repeated slashes. Example: "/a//b" runs
  // mkdir on "/a", then on "/a/b".
  std::string prefix = path.front() == '/' ? "/" : "";
  for (absl::string_view part : absl::StrSplit(path, '/', absl::SkipEmpty())) {
    // Avoids a second slash after the root "/".
    if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
    absl::StrAppend(&prefix, part);
    if (mkdir(prefix.c_str(), mode) == 0) continue;
    const int error = errno;
    // stat follows links, so a link to a folder counts as a folder. Any other existing item fails
    // with EEXIST, naming that prefix.
    if (error == EEXIST && IsDirectory(prefix)) continue;
    return FileError(error, Access::kWrite, "Cannot create the folder", prefix);
  }
  return nullptr;
}

}  // namespace

// Gives "" when the support folder cannot be determined; the folder is not created here.
std::string GroupContainersDirectory() {
  std::string support;
  if (FileManager::defaultManager().URLForDirectory(
          SearchPathDirectory::kApplicationSupportDirectory, /*create=*/false,
          &support) != nullptr) {
    return "";
  }
  return absl::StrCat(support, "/Group Containers");
}

bool IsFileError(const ErrorPtr& error, int64_t code) {
  return error != nullptr && error->domain() == kFileErrorDomain &&
         error->code() == code;
}

std::string HomeDirectory() {
  // Lookup order: the override, then a non-empty HOME, then the password entry of the real user
  // id, else "".
  if (std::optional<std::string> home = CurrentHomeOverride())
    return *std::move(home);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0)
    return home;
  // If 16384 bytes cannot hold the entry's strings, getpwuid_r fails and "" is returned.
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "";
}

ScopedHomeDirectory::ScopedHomeDirectory(std::string home) {
  base::MutexLock lock(HomeMutex());
  // The previous override is saved, so nested scopes restore it in reverse order. The override
  // applies to every thread.
  previous_ = std::exchange(HomeOverride(), std::move(home));
}

ScopedHomeDirectory::~ScopedHomeDirectory() {
  base::MutexLock lock(HomeMutex());
  HomeOverride() = std::move(previous_);
}

FileManager& FileManager::defaultManager() {
  static auto* manager = new FileManager;
  return *manager;
}

ErrorPtr FileManager::URLForDirectory(SearchPathDirectory directory,
                                      bool create, std::string* path) const {
  // While the home is overridden, the XDG variables are ignored so that the folder always lies
  // under that home.
  const bool overridden = CurrentHomeOverride().has_value();
  const char* variable = "XDG_DATA_HOME";
  const char* below_home = "/.local/share";
  const char* name = "Application Support";
  // The defaults are those of the application support folder. Example: for caches, with no
  // absolute XDG_CACHE_HOME and home "/h", the folder is "/h/.cache". `name` serves only in the
  // error message.
  switch (directory) {
    case SearchPathDirectory::kCachesDirectory:
      variable = "XDG_CACHE_HOME", below_home = "/.cache", name = "Caches";
      break;
    case SearchPathDirectory::kApplicationSupportDirectory:
      break;
    case SearchPathDirectory::kPreferencesDirectory:
      variable = "XDG_CONFIG_HOME", below_home = "/.config";
      name = "Preferences";
      break;
  }
  std::string folder = overridden ? "" : EnvironmentPath(variable);
  if (folder.empty()) {
    const std::string home = HomeDirectory();
    if (home.empty()) {
      return FileError(ENOENT, Access::kRead, "No home folder for", name);
    }
    folder = absl::StrCat(home, below_home);
  }
  if (create) {
    // Missing folders are made with 0700; existing ones keep their modes.
    if (ErrorPtr error = MakeFolders(folder, 0700)) return error;
  }
  if (path != nullptr) *path = std::move(folder);
  return nullptr;
}

ErrorPtr FileManager::createDirectoryAtPath(const std::string& path,
                                            bool withIntermediateDirectories,
                                            mode_t mode) const {
  if (withIntermediateDirectories) return MakeFolders(path, mode);
  if (mkdir(path.c_str(), mode) != 0) {
    return FileError(errno, Access::kWrite, "Cannot create the folder", path);
  }
  return nullptr;
}

ErrorPtr FileManager::moveItemAtPath(const std::string& from,
                                     const std::string& to) const {
  // RENAME_NOREPLACE fails with EEXIST instead of replacing an item at `to`.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0) {
    return nullptr;
  }
  int error = errno;
  // EINVAL or ENOSYS mean the flag is not supported here, so an exclusive move is tried by other
  // means.
  if (error == EINVAL || error == ENOSYS) {
    // A file system without no-replace renames. A hard link is made only when
    // nothing is at `to`, so for a file, linking and then unlinking the old
    // name moves it just as exclusively.
    if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return nullptr;
    }
    error = errno;
    if (error != EEXIST) {
      // A folder, or a file system without hard links: check, then rename.
      struct stat info;
      // lstat, so even a dangling link at `to` counts as an existing item.
      if (lstat(to.c_str(), &info) == 0) {
        error = EEXIST;
      } else if (rename(from.c_str(), to.c_str()) == 0) {
        return nullptr;
      } else {
        error = errno;
      }
    }
  }
  return FileError(error, Access::kWrite,
                   absl::StrCat("Cannot move \"", from, "\" to"), to);
}

ErrorPtr FileManager::removeItemAtPath(const std::string& path) const {
  struct stat info;
  // A missing item must fail, while remove_all would report nothing for it. lstat looks at a link
  // itself, which remove_all removes without following.
  if (lstat(path.c_str(), &info) != 0) {
    return FileError(errno, Access::kWrite, "Cannot remove", path);
  }
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) {
    return FileError(error.value(), Access::kWrite, "Cannot remove", path);
  }
  return nullptr;
}

bool FileManager::fileExistsAtPath(const std::string& path) const {
  struct stat info;
  // stat follows links, so a dangling link gives false.
  return stat(path.c_str(), &info) == 0;
}

bool FileManager::createFileAtPath(const std::string& path,
                                   absl::string_view contents,
                                   mode_t mode) const {
  // Never written through a link at `path`, nor into a FIFO (which would wait
  // for a reader) or a device: only a regular file is made or filled.
  ScopedFd fd(
      open(path.c_str(),
           O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
           mode));
  if (fd.get() < 0) return false;
  struct stat info;
  // Truncation waits until the item is known to be a regular file. An existing file keeps its
  // mode, since `mode` applies only when open creates the file.
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      ftruncate(fd.get(), 0) != 0) {
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (done < contents.size()) {
    const ssize_t n =
        write(fd.get(), contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as a failure, so the loop cannot spin.
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The descriptor is closed even after a failed write; both the writes and the close must
  // succeed.
  return fd.Close() == 0 && ok;
}

std::optional<std::string> FileManager::contentsAtPath(
    const std::string& path) const {
  // Unlike CopyFile, this follows links and reads until end of file with no size bound.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string contents;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return contents;
}

namespace {

absl::Time TimeOf(const struct statx_timestamp& stamp) {
  return absl::FromUnixSeconds(stamp.tv_sec) + absl::Nanoseconds(stamp.tv_nsec);
}

// Why an item is not copied: only regular files and folders are. A link's
// copy would lead a later reader of the copy to wherever the link points.
std::string NotCopiedReason(mode_t mode) {
  return S_ISLNK(mode) ? "it is a symbolic link, which is not copied"
                       : "it is not a regular file or folder, which alone are "
                         "copied";
}

// What failed in a copy: the errno value, the path concerned and, where the
// system's text would not say it, why.
struct CopyFailure {
  // Zero means success. `path` names the item concerned, and `reason` is empty when the errno text
  // says enough.
  int error = 0;
  std::string path;
  std::string reason;
};

// Copies the regular file `from` to the new file `to` (no error on success).
// `to` is removed again when the copy fails after making it.
CopyFailure CopyFile(const std::string& from, const std::string& to) {
  // The item is checked again on the descriptor itself, so that one swapped
  // in after it was looked at (a link, or a FIFO that would block the read)
  // is not copied either.
  ScopedFd source(open(
      from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (source.get() < 0) {
    // With O_NOFOLLOW, ELOOP means the final component is a link.
    if (errno == ELOOP) return {ELOOP, from, NotCopiedReason(S_IFLNK)};
    return {errno, from, ""};
  }
  struct stat info;
  if (fstat(source.get(), &info) != 0) return {errno, from, ""};
  if (!S_ISREG(info.st_mode)) {
    return {ENOTSUP, from, NotCopiedReason(info.st_mode)};
  }
  // The full mode is kept for the fchmod after the copy.
  const mode_t mode = info.st_mode;
  // O_EXCL: an existing item (a dangling symbolic link included) is never
  // replaced or written through.
  ScopedFd target(open(to.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       mode & 07777));
  // Failures on the destination name `to`, so copyItemAtPath reports them as write errors.
  if (target.get() < 0) return {errno, to, ""};
  int error = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(source.get(), buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0) break;
    size_t done = 0;
    while (done < static_cast<size_t>(got)) {
      const ssize_t put =
          write(target.get(), buffer + done, static_cast<size_t>(got) - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error = put < 0 ? errno : EIO;
        break;
      }
      done += static_cast<size_t>(put);
    }
    if (error != 0) break;
  }
  // The umask narrowed the mode at creation; the copy keeps the source's.
  if (error == 0 && fchmod(target.get(), mode & 07777) != 0) error = errno;
  // The result of the close counts only if nothing failed before it.
  if (const int closed = target.Close(); error == 0) error = closed;
  // A partial copy is removed. Failures before `to` was created return earlier and remove nothing.
  if (error != 0) unlink(to.c_str());
  return {error, to, ""};
}

// Copies the regular file or folder `from` to `to`.
CopyFailure CopyItem(const std::string& from, const std::string& to) {
  struct stat info;
  if (lstat(from.c_str(), &info) != 0) return {errno, from, ""};
  // lstat, so a link at `from` is not followed and is refused with ELOOP.
  if (S_ISREG(info.st_mode)) return CopyFile(from, to);
  if (!S_ISDIR(info.st_mode)) {
    return {S_ISLNK(info.st_mode) ? ELOOP : ENOTSUP, from,
            NotCopiedReason(info.st_mode)};
  }
  // Owner rwx is added so the children can be created even in a copy of a read-only folder.
  // Example: a 0500 source is made 0700 (less the umask), then set to 0500 by the chmod at the
  // end.
  if (mkdir(to.c_str(), (info.st_mode & 07777) | S_IRWXU) != 0) {
    return {errno, to, ""};
  }
  std::vector<std::string> names;
  if (ErrorPtr error = FileManager::defaultManager().contentsOfDirectoryAtPath(
          from, &names)) {
    // Any listing failure is reported as EACCES on `from`.
    return {EACCES, from, ""};
  }
  for (const std::string& name : names) {
    CopyFailure failure =
        CopyItem(absl::StrCat(from, "/", name), absl::StrCat(to, "/", name));
    // The first failure stops the copy and is passed up unchanged.
    if (failure.error != 0) return failure;
  }
  if (chmod(to.c_str(), info.st_mode & 07777) != 0) return {errno, to, ""};
  return {};
}

// The names in the folder; false with errno set when it cannot be read.
bool ListFolder(const std::string& path, std::vector<std::string>* names) {
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) return false;
  // readdir returns null both at the end and on error, so errno is cleared first to tell them
  // apart.
  errno = 0;
  while (const dirent* entry = readdir(folder)) {
    const absl::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  // Saved because closedir may change errno.
  const int error = errno;
  closedir(folder);
  if (error != 0) {
    errno = error;
    return false;
  }
  // Sorted so that listings do not depend on the order in the folder.
  std::sort(names->begin(), names->end());
  return true;
}

// Uses lstat, so links to folders are listed but not entered. A subfolder that cannot be listed
// adds nothing and reports no error.
void CollectSubpaths(const std::string& folder, const std::string& relative,
                     std::vector<std::string>* subpaths) {
  std::vector<std::string> names;
  if (!ListFolder(folder, &names)) return;
  for (const std::string& name : names) {
    const std::string path = absl::StrCat(folder, "/", name);
    const std::string sub =
        relative.empty() ? name : absl::StrCat(relative, "/", name);
    subpaths->push_back(sub);
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      CollectSubpaths(path, sub, subpaths);
    }
  }
}

}  // namespace

bool FileManager::isReadableFileAtPath(const std::string& path) const {
  // access(2) checks with the real user and group ids and follows links.
  return access(path.c_str(), R_OK) == 0;
}

ErrorPtr FileManager::attributesOfItemAtPath(const std::string& path,
                                             FileAttributes* attributes) const {
  struct statx info;
  // AT_SYMLINK_NOFOLLOW gives the attributes of a link itself, not of its target.
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
            STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) != 0) {
    return FileError(errno, Access::kRead, "Cannot read the attributes of",
                     path);
  }
  FileAttributes result;
  switch (info.stx_mode & S_IFMT) {
    case S_IFREG:
      result.type = FileAttributes::Type::kRegular;
      break;
    case S_IFDIR:
      result.type = FileAttributes::Type::kDirectory;
      break;
    case S_IFLNK:
      result.type = FileAttributes::Type::kSymbolicLink;
      break;
    default:
      result.type = FileAttributes::Type::kOther;
  }
  result.size = info.stx_size;
  result.modificationDate = TimeOf(info.stx_mtime);
  // Not every file system records a birth time; stx_mask says whether one came back, and the
  // modification time stands in otherwise.
  result.creationDate = (info.stx_mask & STATX_BTIME) != 0
                            ? TimeOf(info.stx_btime)
                            : result.modificationDate;
  if (attributes != nullptr) *attributes = result;
  return nullptr;
}

ErrorPtr FileManager::copyItemAtPath(const std::string& from,
                                     const std::string& to) const {
  const CopyFailure failure = CopyItem(from, to);
  if (failure.error == 0) return nullptr;
  // A failure on the source's side (an item inside a copied folder, say) names
  // that item; the rest are the destination's.
  const bool source_side =
      failure.path != to &&
      !absl::StartsWith(failure.path, absl::StrCat(to, "/"));
  return FileError(failure.error, source_side ? Access::kRead : Access::kWrite,
                   absl::StrCat("Cannot copy \"",
                                source_side ? failure.path : from, "\" to"),
                   to, failure.reason);
}

ErrorPtr FileManager::contentsOfDirectoryAtPath(
    const std::string& path, std::vector<std::string>* names) const {
  std::vector<std::string> found;
  if (!ListFolder(path, &found)) {
    return FileError(errno, Access::kRead, "Cannot list the folder", path);
  }
  if (names != nullptr) *names = std::move(found);
  return nullptr;
}

ErrorPtr FileManager::subpathsOfDirectoryAtPath(
    const std::string& path, std::vector<std::string>* subpaths) const {
  std::vector<std::string> names;
  // Lists the top folder first only to report its failure, which CollectSubpaths would ignore.
  if (!ListFolder(path, &names)) {
    return FileError(errno, Access::kRead, "Cannot list the folder", path);
  }
  std::vector<std::string> found;
  CollectSubpaths(path, "", &found);
  // The depth-first order is sorted again across levels. Example: "a", "a/b", "a.txt" become "a",
  // "a.txt", "a/b", since '.' sorts before '/'.
  std::sort(found.begin(), found.end());
  if (subpaths != nullptr) *subpaths = std::move(found);
  return nullptr;
}

std::optional<std::string>
FileManager::containerURLForSecurityApplicationGroupIdentifier(
    absl::string_view groupIdentifier) const {
  // Refuses identifiers that would point at the root itself, above it or below a nested folder, or
  // that hold a NUL.
  if (groupIdentifier.empty() || groupIdentifier == "." ||
      groupIdentifier == ".." ||
      groupIdentifier.find('/') != absl::string_view::npos ||
      groupIdentifier.find('\0') != absl::string_view::npos) {
    return std::nullopt;
  }
  const std::string root = GroupContainersDirectory();
  if (root.empty()) return std::nullopt;
  std::string container = absl::StrCat(root, "/", groupIdentifier);
  // Only an existing folder is returned; nothing is created.
  if (!IsDirectory(container)) return std::nullopt;
  return container;
}

}  // namespace platform
