#ifndef PLATFORM_FOUNDATION_FILE_DATA_H_
#define PLATFORM_FOUNDATION_FILE_DATA_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"

namespace platform {

// Whole-file reads and atomic writes, with the file manager's errors
// (kFileErrorDomain, carrying the system's error and the path; see
// file_manager.h).

// The most ReadDataFromFile reads unless its caller names a bound of the
// file's own kind: far above any file the programs keep, low enough that a
// file made huge (or a link to an endless device) cannot take the memory.
inline constexpr size_t kDefaultMaximumFileSize = size_t{64} << 20;

// What tells one version of a file from another: a file replaced (a new
// inode) or written in place (a new size or new times) has another version.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileVersion&) const = default;
};

FileVersion FileVersionOf(const struct stat& info);

// Reads the whole file at `path` into `*contents`, and its version as it was
// when the read began into `*version` (when given). Only a regular file is
// read: a symbolic link in its place is not followed, and a FIFO, socket,
// device or folder is refused without waiting for anyone, as is a file of
// more than `maximum_size` bytes (checked as it is read, so a file that grows
// meanwhile is refused too). Fails with kFileNoSuchFileError,
// kFileReadNoPermissionError or kFileReadUnknownError, whose description says
// what was refused (the underlying error is ELOOP for a link, EFBIG for a
// file too large, EISDIR for a folder, ENODEV for any other kind of item),
// leaving `*contents` and `*version` alone.
ErrorPtr ReadDataFromFile(const std::string& path, std::string* contents,
                          size_t maximum_size = kDefaultMaximumFileSize,
                          FileVersion* version = nullptr);

// Writes `contents` to `path` atomically: into a new file in the same folder,
// which gets exactly `mode` (the umask does not narrow it) and is flushed to
// disk, then renamed over `path`. A reader therefore sees the old file or the
// new one whole, never a part, and the new file is never readable beyond
// `mode`, not even while it is written. On failure (kFileNoSuchFileError,
// kFileWriteNoPermissionError, kFileWriteOutOfSpaceError or
// kFileWriteUnknownError) `path` is as it was and no temporary file is left.
ErrorPtr WriteDataToFileAtomically(const std::string& path,
                                   absl::string_view contents, mode_t mode);

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_FILE_DATA_H_
