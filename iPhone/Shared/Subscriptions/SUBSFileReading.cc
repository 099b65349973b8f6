/*
 * Reads whole files for the report collector and the file logger. SUBSDataFromFile opens the file
 * without following links or blocking, checks the descriptor, and then reads chunks until a read
 * returns zero. SUBSAppendFileOrReadError gathers several files into one buffer, putting a note in
 * place of any file it cannot read. SUBSTextFromCollectedBytes then accepts the buffer only as
 * UTF-8.
 */
#include "iPhone/Shared/Subscriptions/SUBSFileReading.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/foundation/file_manager.h"
#include "platform/foundation/format.h"
#include "platform/foundation/utf8.h"

std::optional<std::string> SUBSDataFromFile(const std::string& path,
                                            platform::ErrorPtr* error) {
  // Reports and logs are regular files: a link named like one would hand
  // over its target, and a FIFO would block the reader for good.
  const int fd =
      open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  // The check runs on the open descriptor, so the path cannot change between check and read. Under
  // O_NOFOLLOW a link makes open fail with ELOOP, which is not one of the three codes passed
  // through, so it gets the not-a-regular-file error. A FIFO opens but fails S_ISREG with failure
  // 0.
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int failure = fd < 0 ? errno : 0;
    if (fd >= 0) close(fd);
    if (error != nullptr) {
      *error = failure == ENOENT || failure == EACCES || failure == EPERM
                   ? platform::Error::FromErrno(failure)
                   : platform::Error::Create(
                         std::string(platform::kFileErrorDomain),
                         platform::kFileReadUnknownError,
                         {{std::string(platform::kLocalizedDescriptionKey),
                           platform::Value("\"" + path +
                                           "\" is not a regular file")},
                          {std::string(platform::kFilePathErrorKey),
                           platform::Value(path)}});
    }
    return std::nullopt;
  }
  std::string bytes;
  std::vector<char> chunk(kSUBSFileReadChunkSize);
  int failure = 0;
  for (;;) {
    const ssize_t got = read(fd, chunk.data(), chunk.size());
    // An interrupted read is retried, a zero read ends the loop, and any other failure keeps its
    // errno.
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
  // An empty buffer is well formed, so it gives "".
  if (!platform::IsWellFormedUTF8(bytes)) return std::nullopt;
  return bytes;
}
