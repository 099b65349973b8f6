#ifndef PLATFORM_FOUNDATION_FILE_DATA_H_
#define PLATFORM_FOUNDATION_FILE_DATA_H_

#include <sys/types.h>

#include <string>

#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"

namespace platform {

// Whole-file reads and atomic writes, with the file manager's errors
// (kFileErrorDomain, carrying the system's error and the path; see
// file_manager.h).

// Reads the whole file at `path` into `*contents`. Fails with
// kFileNoSuchFileError, kFileReadNoPermissionError or kFileReadUnknownError
// (a folder, say), leaving `*contents` alone.
ErrorPtr ReadDataFromFile(const std::string& path, std::string* contents);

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
