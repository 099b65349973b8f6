// The file manager's errors for a failed system call, shared by the file
// manager and the whole-file reads and writes so that one errno value always
// answers with one code.

#ifndef PLATFORM_FOUNDATION_FILE_ERROR_H_
#define PLATFORM_FOUNDATION_FILE_ERROR_H_

#include <errno.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"
#include "platform/foundation/file_manager.h"

namespace platform::file_error {

enum class Access { kRead, kWrite };

// The kFileErrorDomain code for `errno_value` met while reading or writing.
inline int64_t CodeForErrno(int errno_value, Access access) {
  switch (errno_value) {
    case ENOENT:
    case ENOTDIR:
      return kFileNoSuchFileError;
    case EEXIST:
    case ENOTEMPTY:
      return kFileWriteFileExistsError;
    case EACCES:
    case EPERM:
    case EROFS:
      return access == Access::kRead ? kFileReadNoPermissionError
                                     : kFileWriteNoPermissionError;
    case ENOSPC:
    case EDQUOT:
      return access == Access::kRead ? kFileReadUnknownError
                                     : kFileWriteOutOfSpaceError;
    default:
      return access == Access::kRead ? kFileReadUnknownError
                                     : kFileWriteUnknownError;
  }
}

// A file-manager error for a failed system call on `path`: `what` and the
// path lead the description, the system's error is the underlying one. A
// `reason` stands in the description for the system's text where that text
// would not say what was wrong.
inline ErrorPtr FileError(int errno_value, Access access,
                          absl::string_view what, const std::string& path,
                          absl::string_view reason = {}) {
  ErrorPtr underlying = Error::FromErrno(errno_value);
  Error::UserInfo info;
  info.emplace(
      std::string(kLocalizedDescriptionKey),
      Value(absl::StrCat(what, " \"", path, "\": ",
                         reason.empty() ? underlying->localized_description()
                                        : std::string(reason))));
  info.emplace(std::string(kFilePathErrorKey), Value(path));
  info.emplace(std::string(kUnderlyingErrorKey),
               std::shared_ptr<const Object>(std::move(underlying)));
  return Error::Create(std::string(kFileErrorDomain),
                       CodeForErrno(errno_value, access), std::move(info));
}

}  // namespace platform::file_error

#endif  // PLATFORM_FOUNDATION_FILE_ERROR_H_
