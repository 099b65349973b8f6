#include "base/sysinfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

int64_t PhysicalMem() {
  // A failed read is kept too: the answer never changes while the process
  // runs.
  static const int64_t bytes = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return int64_t{0};
    return int64_t{pages} * page_size;
  }();
  return bytes;
}

bool IsDebuggerAttached() {
  // Read with plain system calls: the failure handler's debugger hook asks
  // from inside a signal handler.
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  size_t used = 0;
  ssize_t got;
  while (used + 1 < sizeof(buffer) &&
         (got = read(fd, buffer + used, sizeof(buffer) - 1 - used)) > 0) {
    used += static_cast<size_t>(got);
  }
  close(fd);
  buffer[used] = '\0';
  const char* field = std::strstr(buffer, "TracerPid:");
  if (field == nullptr) return false;
  field += std::strlen("TracerPid:");
  while (*field == ' ' || *field == '\t') ++field;
  return *field != '\0' && *field != '0';
}
