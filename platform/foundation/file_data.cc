#include "platform/foundation/file_data.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "absl/strings/str_cat.h"
#include "platform/foundation/file_error.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/scoped_fd.h"

namespace platform {
namespace {

using file_error::Access;
using file_error::FileError;

// Writes all of `bytes`; 0 or the errno value of the failed write.
int WriteAll(int fd, absl::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

ErrorPtr ReadDataFromFile(const std::string& path, std::string* contents) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return FileError(errno, Access::kRead, "Cannot open the file", path);
  }
  std::string bytes;
  char chunk[16384];
  for (;;) {
    const ssize_t got = read(fd.get(), chunk, sizeof(chunk));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return FileError(errno, Access::kRead, "Cannot read the file", path);
    }
    bytes.append(chunk, static_cast<size_t>(got));
  }
  *contents = std::move(bytes);
  return nullptr;
}

ErrorPtr WriteDataToFileAtomically(const std::string& path,
                                   absl::string_view contents, mode_t mode) {
  const std::string folder = FolderOf(path);
  const std::string name = path.substr(path.rfind('/') + 1);
  // Hidden, beside the target, so that the rename stays in one file system.
  std::string temporary = absl::StrCat(folder, "/.", name, ".XXXXXX");
  std::vector<char> buffer(temporary.begin(), temporary.end());
  buffer.push_back('\0');
  // mkstemp makes the file with mode 0600, so nobody else can read it while it
  // is written.
  ScopedFd fd(mkostemp(buffer.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return FileError(errno, Access::kWrite, "Cannot create a file beside",
                     path);
  }
  temporary.assign(buffer.data());
  int error = 0;
  absl::string_view what;
  if (fchmod(fd.get(), mode) != 0) {
    error = errno, what = "Cannot set the mode of the file";
  } else if ((error = WriteAll(fd.get(), contents)) != 0) {
    what = "Cannot write the file";
  } else if (fsync(fd.get()) != 0) {
    error = errno, what = "Cannot write the file";
  } else if ((error = fd.Close()) != 0) {
    what = "Cannot write the file";
  } else if (rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno, what = "Cannot replace the file";
  }
  if (error != 0) {
    unlink(temporary.c_str());
    return FileError(error, Access::kWrite, what, path);
  }
  // The rename itself reaches the disk with the folder's entry.
  ScopedFd directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) fsync(directory.get());
  return nullptr;
}

}  // namespace platform
