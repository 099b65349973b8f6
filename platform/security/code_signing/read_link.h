// Reading a symbolic link's target whole, for the code-signing checks (which
// link only the C and C++ runtimes).

#ifndef PLATFORM_SECURITY_CODE_SIGNING_READ_LINK_H_
#define PLATFORM_SECURITY_CODE_SIGNING_READ_LINK_H_

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace platform {

// Reads the target of the link `name` (relative to `folder_fd`, or to the
// working folder for AT_FDCWD) into `*target`. False when it is not a link,
// cannot be read, or its target is 64 KiB or longer.
inline bool ReadLinkAt(int folder_fd, const char* name, std::string* target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlinkat(folder_fd, name, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      *target = std::move(buffer);
      return true;
    }
    if (buffer.size() >= 1 << 16) return false;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform

#endif  // PLATFORM_SECURITY_CODE_SIGNING_READ_LINK_H_
