#ifndef PLATFORM_FOUNDATION_FILE_MANAGER_H_
#define PLATFORM_FOUNDATION_FILE_MANAGER_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"

namespace platform {

// The domain of the file manager's errors; the codes are the platform's.
inline constexpr absl::string_view kFileErrorDomain = "platform.file";
inline constexpr int64_t kFileNoSuchFileError = 4;
inline constexpr int64_t kFileReadUnknownError = 256;
inline constexpr int64_t kFileReadNoPermissionError = 257;
inline constexpr int64_t kFileWriteUnknownError = 512;
inline constexpr int64_t kFileWriteNoPermissionError = 513;
inline constexpr int64_t kFileWriteFileExistsError = 516;
inline constexpr int64_t kFileWriteOutOfSpaceError = 640;
// User-info keys of those errors: the system's error (a kPosixErrorDomain error
// object) and the path concerned (a string).
inline constexpr absl::string_view kUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr absl::string_view kFilePathErrorKey = "NSFilePath";

// Whether `error` is the file manager's error with `code`.
bool IsFileError(const ErrorPtr& error, int64_t code);

// The user's folders that programs keep their files in.
enum class SearchPathDirectory {
  kCachesDirectory,              // $XDG_CACHE_HOME, or <home>/.cache
  kApplicationSupportDirectory,  // $XDG_DATA_HOME, or <home>/.local/share
};

// The user's home folder: the one a ScopedHomeDirectory set, else $HOME, else
// the user database's entry for the real user; "" when none is known.
std::string HomeDirectory();

// For its lifetime, roots the user's folders in `home` and ignores the XDG
// variables, so that everything a test makes stays under one folder.
class ScopedHomeDirectory {
 public:
  explicit ScopedHomeDirectory(std::string home);
  ~ScopedHomeDirectory();
  ScopedHomeDirectory(const ScopedHomeDirectory&) = delete;
  ScopedHomeDirectory& operator=(const ScopedHomeDirectory&) = delete;

 private:
  std::optional<std::string> previous_;
};

// File operations with the platform's semantics and errors (kFileErrorDomain,
// carrying the system's error). Paths are plain file-system paths. Every
// operation is thread-safe; none follows a symbolic link at the final
// component except where it says so.
class FileManager {
 public:
  static FileManager& defaultManager();

  // Sets `*path` to the user's `directory` (see SearchPathDirectory); an XDG
  // variable counts only when it holds an absolute path. With `create`, makes
  // the folder and its missing parents, new ones with mode 0700. Fails with
  // kFileNoSuchFileError when no home folder is known.
  ErrorPtr URLForDirectory(SearchPathDirectory directory, bool create,
                           std::string* path) const;

  // Makes a folder (mode `mode`, less the umask). With intermediates, missing
  // parents are made too and an existing folder is success; without,
  // an existing item fails with kFileWriteFileExistsError.
  ErrorPtr createDirectoryAtPath(const std::string& path,
                                 bool withIntermediateDirectories,
                                 mode_t mode = 0777) const;

  // Moves (renames) an item. Unlike rename(2) it never replaces: an existing
  // item at `to` fails with kFileWriteFileExistsError; a missing `from` fails
  // with kFileNoSuchFileError.
  ErrorPtr moveItemAtPath(const std::string& from, const std::string& to) const;

  // Removes a file, or a folder with everything in it. A missing item fails
  // with kFileNoSuchFileError.
  ErrorPtr removeItemAtPath(const std::string& path) const;

  // Whether something exists at `path` (following a final symbolic link).
  bool fileExistsAtPath(const std::string& path) const;

  // Writes `contents` into a new file at `path` (mode `mode`, less the umask),
  // replacing the contents of an existing one. Returns whether it succeeded.
  bool createFileAtPath(const std::string& path, absl::string_view contents,
                        mode_t mode = 0644) const;

  // The whole contents of a file, or nothing when it cannot be read.
  std::optional<std::string> contentsAtPath(const std::string& path) const;
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_FILE_MANAGER_H_
