#include "platform/foundation/file_manager.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "platform/foundation/file_error.h"

namespace platform {
namespace {

std::mutex& HomeMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Guarded by HomeMutex().
std::optional<std::string>& HomeOverride() {
  static auto* home = new std::optional<std::string>;
  return *home;
}

std::optional<std::string> CurrentHomeOverride() {
  std::lock_guard<std::mutex> lock(HomeMutex());
  return HomeOverride();
}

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
  std::string prefix = path.front() == '/' ? "/" : "";
  for (absl::string_view part : absl::StrSplit(path, '/', absl::SkipEmpty())) {
    if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
    absl::StrAppend(&prefix, part);
    if (mkdir(prefix.c_str(), mode) == 0) continue;
    const int error = errno;
    if (error == EEXIST && IsDirectory(prefix)) continue;
    return FileError(error, Access::kWrite, "Cannot create the folder", prefix);
  }
  return nullptr;
}

}  // namespace

bool IsFileError(const ErrorPtr& error, int64_t code) {
  return error != nullptr && error->domain() == kFileErrorDomain &&
         error->code() == code;
}

std::string HomeDirectory() {
  if (std::optional<std::string> home = CurrentHomeOverride())
    return *std::move(home);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0)
    return home;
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
  std::lock_guard<std::mutex> lock(HomeMutex());
  previous_ = std::exchange(HomeOverride(), std::move(home));
}

ScopedHomeDirectory::~ScopedHomeDirectory() {
  std::lock_guard<std::mutex> lock(HomeMutex());
  HomeOverride() = std::move(previous_);
}

FileManager& FileManager::defaultManager() {
  static auto* manager = new FileManager;
  return *manager;
}

ErrorPtr FileManager::URLForDirectory(SearchPathDirectory directory,
                                      bool create, std::string* path) const {
  const bool overridden = CurrentHomeOverride().has_value();
  const bool caches = directory == SearchPathDirectory::kCachesDirectory;
  std::string folder =
      overridden ? ""
                 : EnvironmentPath(caches ? "XDG_CACHE_HOME" : "XDG_DATA_HOME");
  if (folder.empty()) {
    const std::string home = HomeDirectory();
    if (home.empty()) {
      return FileError(ENOENT, Access::kRead, "No home folder for",
                       caches ? "Caches" : "Application Support");
    }
    folder = absl::StrCat(home, caches ? "/.cache" : "/.local/share");
  }
  if (create) {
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
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0) {
    return nullptr;
  }
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // A file system without no-replace renames: check, then rename.
    struct stat info;
    if (lstat(to.c_str(), &info) == 0) {
      error = EEXIST;
    } else if (rename(from.c_str(), to.c_str()) == 0) {
      return nullptr;
    } else {
      error = errno;
    }
  }
  return FileError(error, Access::kWrite,
                   absl::StrCat("Cannot move \"", from, "\" to"), to);
}

ErrorPtr FileManager::removeItemAtPath(const std::string& path) const {
  struct stat info;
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
  return stat(path.c_str(), &info) == 0;
}

bool FileManager::createFileAtPath(const std::string& path,
                                   absl::string_view contents,
                                   mode_t mode) const {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < contents.size()) {
    const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0 && ok;
}

std::optional<std::string> FileManager::contentsAtPath(
    const std::string& path) const {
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

}  // namespace platform
