#include "platform/event_log/spool_temporary.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <vector>

#include "platform/foundation/scoped_fd.h"

namespace platform {
namespace {

constexpr char kSuffixPattern[] = ".XXXXXX";
constexpr size_t kSuffixLetters = sizeof(kSuffixPattern) - 2;

// Whether `name` is one that CreateSpoolTemporary gives for the spool whose
// file name is `spool_name`.
bool IsTemporaryName(const std::string& name, const std::string& spool_name) {
  if (name.size() != spool_name.size() + 1 + kSuffixLetters ||
      name.compare(0, spool_name.size(), spool_name) != 0 ||
      name[spool_name.size()] != '.') {
    return false;
  }
  for (size_t i = spool_name.size() + 1; i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

}  // namespace

int CreateSpoolTemporary(const std::string& spool, std::string* name) {
  *name = spool + kSuffixPattern;
  const int fd = mkostemp(name->data(), O_CLOEXEC);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX) != 0) {
    unlink(name->c_str());
    close(fd);
    return -1;
  }
  return fd;
}

void RemoveStaleSpoolTemporaries(const std::string& spool) {
  const size_t slash = spool.rfind('/');
  if (slash == std::string::npos) return;
  const std::string folder = spool.substr(0, slash);
  const std::string spool_name = spool.substr(slash + 1);
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (IsTemporaryName(entry->d_name, spool_name)) {
        names.push_back(entry->d_name);
      }
    }
    closedir(dir);
  }
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    const ScopedFd fd(
        open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    // A writer holds its lock from before its first byte until the name is
    // gone: a file with bytes that can be locked has no writer left.
    if (fd.get() >= 0 && fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_size > 0 && flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      unlink(path.c_str());
    }
  }
}

}  // namespace platform
