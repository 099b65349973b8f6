/*
 * Closes its descriptor at destruction only when asked to and when it is valid. It writes a whole
 * buffer in repeated calls, retrying interruptions and turning a zero-byte write into EIO so the
 * loop cannot spin.
 */
#include "platform/foundation/file_handle.h"

#include <errno.h>
#include <unistd.h>

namespace platform {

FileHandle::~FileHandle() {
  if (close_on_dealloc_ && fd_ >= 0) close(fd_);
}

ErrorPtr FileHandle::writeData(absl::string_view data) const {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno);
    }
    if (n == 0) return Error::FromErrno(EIO);
    done += static_cast<size_t>(n);
  }
  return nullptr;
}

}  // namespace platform
