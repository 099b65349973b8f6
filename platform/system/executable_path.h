#ifndef PLATFORM_SYSTEM_EXECUTABLE_PATH_H_
#define PLATFORM_SYSTEM_EXECUTABLE_PATH_H_

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The platform's query for the running executable's path, with its buffer
// contract: copies the path and a terminating NUL into `buffer`, which holds
// `*size` bytes, and answers 0; when the buffer is too small, answers -1 and
// sets `*size` to the size needed (terminator included). Any other answer is
// an errno value saying why the path could not be found. Backed by
// /proc/self/exe.
int GetExecutablePath(char* buffer, uint32_t* size);

// For its lifetime, GetExecutablePath reports `path` (for tests of long paths
// and of the caller's retry), or fails with the errno value `error` when that
// is given instead.
class ScopedExecutablePath {
 public:
  explicit ScopedExecutablePath(std::string path);
  static ScopedExecutablePath Failing(int error);
  ~ScopedExecutablePath();
  ScopedExecutablePath(const ScopedExecutablePath&) = delete;
  ScopedExecutablePath& operator=(const ScopedExecutablePath&) = delete;

  // What GetExecutablePath reports meanwhile.
  struct Answer {
    std::string path;
    int error = 0;
  };

 private:
  explicit ScopedExecutablePath(Answer answer);

  std::optional<Answer> previous_;
};

}  // namespace platform

#endif  // PLATFORM_SYSTEM_EXECUTABLE_PATH_H_
