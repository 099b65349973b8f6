/*
 * Lets a test's child process connect to a Unix stream socket under another user's identity,
 * returning the descriptor or a negative errno.
 */
#include "platform/xpc/xpc_test_util.h"

#include <errno.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace platform::testing {

int ConnectToSocketAsUser(uid_t uid, const std::string& path) {
  // Groups and gid are dropped before setuid, since giving up the uid first would remove the
  // privilege those calls need.
  if (uid != geteuid() &&
      (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) {
    return -errno;
  }
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return -ENAMETOOLONG;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) !=
      0) {
    const int error = errno;
    close(fd);
    return -error;
  }
  return fd;
}

}  // namespace platform::testing
