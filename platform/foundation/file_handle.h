#ifndef PLATFORM_FOUNDATION_FILE_HANDLE_H_
#define PLATFORM_FOUNDATION_FILE_HANDLE_H_

#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"

namespace platform {

// An open file descriptor as an object. Writes report failure as an error
// object rather than raising.
class FileHandle {
 public:
  // initWithFileDescriptor:closeOnDealloc:
  FileHandle(int fileDescriptor, bool closeOnDealloc)
      : fd_(fileDescriptor), close_on_dealloc_(closeOnDealloc) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int fileDescriptor() const { return fd_; }

  // Writes all of `data` (in as many write(2) calls as the system needs; an
  // interrupted call is repeated). On failure, an error of kPosixErrorDomain
  // with the system's error number; part of the data may have been written.
  ErrorPtr writeData(absl::string_view data) const;

 private:
  const int fd_;
  const bool close_on_dealloc_;
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_FILE_HANDLE_H_
