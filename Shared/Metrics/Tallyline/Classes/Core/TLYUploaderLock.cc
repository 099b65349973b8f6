/*
 * Takes a nonblocking exclusive flock on a lock file and keeps the descriptor open while the lock
 * is held; closing it, by unlock or destruction, releases the lock.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYUploaderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineErrors.h"
#include "platform/foundation/assertion_report.h"

TLYFileLock::~TLYFileLock() { unlock(); }

bool TLYFileLock::lock(platform::ErrorPtr* error) {
  if (fd_ >= 0) {
    platform::ReportAssertionFailure(__func__, __FILE__, __LINE__,
                                     "Tallyline uploader lock already locked.");
    return true;
  }
  // Mode 0600 applies only when O_CREAT makes the file; O_CLOEXEC keeps the descriptor out of
  // exec'd programs.
  const int fd =
      ::open(file_.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
  // flock rather than a record lock: it also excludes a second open of the
  // file in this same process.
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    fd_ = fd;
    return true;
  }
  // A failed flock closes its descriptor, so fd_ stays -1.
  if (fd >= 0) ::close(fd);
  if (error != nullptr) {
    *error = platform::Error::Create(std::string(TLYTallylineErrorDomain),
                                     TLYTallylineErrorUploaderLocked);
  }
  return false;
}

void TLYFileLock::unlock() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}
