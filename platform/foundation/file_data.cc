/*
 * Reads a whole regular file within a size bound, and replaces a file atomically through a
 * temporary beside it; failures become FileError values with the errno value and the path. The
 * read opens without following a link or blocking. It checks the item's type and size on the
 * descriptor, then reads in chunks, holding the bound again. The write makes a private temporary,
 * sets its mode, writes, syncs, closes and renames it over the target, then syncs the folder. A
 * failing step removes the temporary.
 */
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
  // write may take only part of the bytes, and EINTR is retried. Example: for 40000 bytes, a first
  // write of 16384 leaves 23616 still to go.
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

// "a/b" gives "a", "/b" gives "/", and "b" (no slash) gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

FileVersion FileVersionOf(const struct stat& info) {
  FileVersion version;
  version.device = info.st_dev;
  version.inode = info.st_ino;
  version.size = info.st_size;
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
  version.modified_ns =
      int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
  version.changed_ns =
      int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec;
  return version;
}

ErrorPtr ReadDataFromFile(const std::string& path, std::string* contents,
                          size_t maximum_size, FileVersion* version) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer that never comes
  // (it is refused just below); O_NOCTTY: nor may a terminal become ours.
  ScopedFd fd(open(path.c_str(),
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    struct stat link;
    // ELOOP also comes from too many links along the path, so lstat confirms that the last
    // component itself is a link before saying so.
    if (error == ELOOP && lstat(path.c_str(), &link) == 0 &&
        S_ISLNK(link.st_mode)) {
      return FileError(ELOOP, Access::kRead, "Cannot read the file", path,
                       "it is a symbolic link, which is not followed");
    }
    return FileError(error, Access::kRead, "Cannot open the file", path);
  }
  struct stat info;
  if (fstat(fd.get(), &info) != 0) {
    return FileError(errno, Access::kRead, "Cannot read the file", path);
  }
  if (S_ISDIR(info.st_mode)) {
    return FileError(EISDIR, Access::kRead, "Cannot read the file", path);
  }
  if (!S_ISREG(info.st_mode)) {
    return FileError(ENODEV, Access::kRead, "Cannot read the file", path,
                     "it is not a regular file");
  }
  // Built once so that both size failures below give the same description.
  const std::string too_large =
      absl::StrCat("it is larger than ", maximum_size, " bytes");
  // Checked before any allocation, so a sparse file claiming a terabyte is refused at once.
  if (static_cast<uint64_t>(info.st_size) > maximum_size) {
    return FileError(EFBIG, Access::kRead, "Cannot read the file", path,
                     too_large);
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  char chunk[16384];
  for (;;) {
    const ssize_t got = read(fd.get(), chunk, sizeof(chunk));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return FileError(errno, Access::kRead, "Cannot read the file", path);
    }
    // Written as a subtraction because bytes.size() never exceeds maximum_size. Example: with a
    // bound of 16 and 10 bytes held, a chunk of 7 exceeds the 6 left and fails. This catches files
    // whose st_size understates what they bring.
    if (static_cast<size_t>(got) > maximum_size - bytes.size()) {
      return FileError(EFBIG, Access::kRead, "Cannot read the file", path,
                       too_large);
    }
    bytes.append(chunk, static_cast<size_t>(got));
  }
  *contents = std::move(bytes);
  // The version comes from the fstat taken before reading.
  if (version != nullptr) *version = FileVersionOf(info);
  return nullptr;
}

ErrorPtr WriteDataToFileAtomically(const std::string& path,
                                   absl::string_view contents, mode_t mode) {
  const std::string folder = FolderOf(path);
  // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  const std::string name = path.substr(path.rfind('/') + 1);
  // Hidden, beside the target, so that the rename stays in one file system.
  std::string temporary = absl::StrCat(folder, "/.", name, ".XXXXXX");
  // mkostemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buffer(temporary.begin(), temporary.end());
  buffer.push_back('\0');
  // mkstemp makes the file with mode 0600, so nobody else can read it while it
  // is written.
  ScopedFd fd(mkostemp(buffer.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return FileError(errno, Access::kWrite, "Cannot create a file beside",
                     path);
  }
  // Takes the name mkostemp chose, which the rename and the unlink below need.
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
  // Every failure above leaves the temporary behind, so it is removed here; `path` is untouched
  // because the rename did not succeed.
  if (error != 0) {
    unlink(temporary.c_str());
    return FileError(error, Access::kWrite, what, path);
  }
  // The rename itself reaches the disk with the folder's entry.
  ScopedFd directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The rename has already taken effect, so a folder that cannot be opened or synced does not make
  // the call fail.
  if (directory.get() >= 0) fsync(directory.get());
  return nullptr;
}

}  // namespace platform
