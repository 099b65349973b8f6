#ifndef PLATFORM_FOUNDATION_FILE_MANAGER_H_
#define PLATFORM_FOUNDATION_FILE_MANAGER_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/time/time.h"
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
  kPreferencesDirectory,         // $XDG_CONFIG_HOME, or <home>/.config
};

// The folder under which the user's application-group containers lie: "Group
// Containers" in the Application Support folder (see SearchPathDirectory).
// Empty when no home folder is known.
std::string GroupContainersDirectory();

// What the file manager knows of one item.
struct FileAttributes {
  enum class Type { kRegular, kDirectory, kSymbolicLink, kOther };
  Type type = Type::kOther;
  uint64_t size = 0;
  // The item's birth time where the file system keeps one, else its last
  // modification time.
  absl::Time creationDate;
  absl::Time modificationDate;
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
  // replacing the contents of an existing regular file; a symbolic link, FIFO
  // or anything else at `path` is left alone and fails. Returns whether it
  // succeeded.
  bool createFileAtPath(const std::string& path, absl::string_view contents,
                        mode_t mode = 0644) const;

  // The whole contents of a file, or nothing when it cannot be read.
  std::optional<std::string> contentsAtPath(const std::string& path) const;

  // Whether the process may read the item at `path` (following a final
  // symbolic link); false when it does not exist.
  bool isReadableFileAtPath(const std::string& path) const;

  // The attributes of the item at `path` itself (a final symbolic link is not
  // followed). Fails with kFileNoSuchFileError or kFileReadNoPermissionError.
  // Virtual so that tests can give items the dates they need: a file system
  // stamps births with a coarse clock and cannot set them afterwards.
  virtual ErrorPtr attributesOfItemAtPath(const std::string& path,
                                          FileAttributes* attributes) const;

  // Copies the item at `from` to `to`: a regular file with its contents and
  // permission bits, a folder with everything in it. Nothing else is copied:
  // a symbolic link (whose copy would lead a reader to its target), FIFO,
  // socket or device at `from`, or inside a copied folder, fails with
  // kFileReadUnknownError, whose description names the item and says why.
  // Never replaces anything: an existing item at `to` (or inside a copied
  // folder's destination) fails with kFileWriteFileExistsError. A file whose
  // copy fails half-way is removed again.
  ErrorPtr copyItemAtPath(const std::string& from, const std::string& to) const;

  // The names of the items directly in the folder `path` ("." and ".." left
  // out), sorted by byte value.
  ErrorPtr contentsOfDirectoryAtPath(const std::string& path,
                                     std::vector<std::string>* names) const;

  // The paths, relative to `path`, of every item in the folder at any depth
  // ("a", "a/b", ...), sorted by byte value. Folders reached through symbolic
  // links are not entered. A sub-folder that cannot be read is left out; only
  // failing to read `path` itself is an error.
  ErrorPtr subpathsOfDirectoryAtPath(const std::string& path,
                                     std::vector<std::string>* subpaths) const;

  // The container of the application group `groupIdentifier`: the folder of
  // that name under GroupContainersDirectory(). The system gives a container
  // only to a process entitled to the group; here the container's folder
  // existing stands for the entitlement. Nothing when it does not exist or
  // when the identifier cannot name a folder ("", ".", "..", or with a "/").
  std::optional<std::string> containerURLForSecurityApplicationGroupIdentifier(
      absl::string_view groupIdentifier) const;

  virtual ~FileManager() = default;
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_FILE_MANAGER_H_
