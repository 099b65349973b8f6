#include "iPhone/Shared/Subscriptions/SUBSFileReading.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "platform/foundation/format.h"
#include "platform/foundation/utf8.h"

std::optional<std::string> SUBSDataFromFile(const std::string& path,
                                            platform::ErrorPtr* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = platform::Error::FromErrno(errno);
    return std::nullopt;
  }
  std::string bytes;
  std::vector<char> chunk(kSUBSFileReadChunkSize);
  int failure = 0;
  for (;;) {
    const ssize_t got = read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failure = errno;
    if (got <= 0) break;
    bytes.append(chunk.data(), static_cast<size_t>(got));
  }
  close(fd);
  if (failure != 0) {
    if (error != nullptr) *error = platform::Error::FromErrno(failure);
    return std::nullopt;
  }
  return bytes;
}

void SUBSAppendFileOrReadError(const std::string& path, std::string& bytes) {
  platform::ErrorPtr error;
  if (std::optional<std::string> data = SUBSDataFromFile(path, &error)) {
    bytes += *data;
  } else {
    bytes += platform::StringWithFormat("\n\nUnable to read file %@: %@\n\n",
                                        path, error);
  }
}

std::optional<std::string> SUBSTextFromCollectedBytes(std::string bytes) {
  if (!platform::IsWellFormedUTF8(bytes)) return std::nullopt;
  return bytes;
}
