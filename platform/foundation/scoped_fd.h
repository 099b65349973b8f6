// A file descriptor closed on every way out of a scope. Header-only, so that
// code linking nothing of the platform layer (the setuid launcher's signature
// checks) can use it too.

#ifndef PLATFORM_FOUNDATION_SCOPED_FD_H_
#define PLATFORM_FOUNDATION_SCOPED_FD_H_

#include <errno.h>
#include <unistd.h>

namespace platform {

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  // Closes now, answering close's errno value (0 on success): a write is only
  // known to be complete once close has succeeded.
  int Close() {
    const int result = close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_SCOPED_FD_H_
