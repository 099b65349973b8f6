/*
 * Reads the kernel's per-boot identifier from procfs, unless a test has installed an answer. That
 * answer lives in one global optional behind a mutex. ScopedBootSessionUUID stores its answer
 * there, remembers the previous one and restores it when destroyed, so nested scopes must end in
 * reverse order.
 */
#include "platform/system/boot_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"

namespace platform {
namespace {

constexpr char kBootIdPath[] = "/proc/sys/kernel/random/boot_id";

base::Mutex& OverrideMutex() {
  static auto* mu = new base::Mutex;
  return *mu;
}

// A test's answer: the identifier, or the error number when it is not 0.
std::optional<std::pair<std::string, int>>& Override()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(OverrideMutex()) {
  static auto* answer = new std::optional<std::pair<std::string, int>>;
  return *answer;
}

}  // namespace

int BootSessionUUID(std::string* uuid) {
  {
    base::MutexLock lock(OverrideMutex());
    if (const auto& answer = Override()) {
      // A nonzero error number wins, and `*uuid` is left as it was.
      if (answer->second != 0) return answer->second;
      *uuid = answer->first;
      return 0;
    }
  }
  const int fd = ::open(kBootIdPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // 36 characters and the line end, as the system's 37-byte buffer holds 36
  // characters and a NUL.
  char buffer[37];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof(buffer));
  } while (n < 0 && errno == EINTR);
  // errno is saved before close, because close may change it.
  const int saved = errno;
  ::close(fd);
  if (n < 0) return saved;
  size_t length = static_cast<size_t>(n);
  // Trailing line ends and NULs are dropped: 36 characters plus '\n', read as 37 bytes, leave 36.
  // An empty read gives an empty string and 0.
  while (length > 0 &&
         (buffer[length - 1] == '\n' || buffer[length - 1] == '\0')) {
    --length;
  }
  uuid->assign(buffer, length);
  return 0;
}

ScopedBootSessionUUID::ScopedBootSessionUUID(std::string uuid)
    : ScopedBootSessionUUID(Answer{std::move(uuid), 0}) {}

ScopedBootSessionUUID ScopedBootSessionUUID::Failing(int error_number) {
  return ScopedBootSessionUUID(Answer{"", error_number});
}

ScopedBootSessionUUID::ScopedBootSessionUUID(Answer answer) {
  base::MutexLock lock(OverrideMutex());
  auto& current = Override();
  if (current.has_value()) {
    // The current answer is copied, so the destructor can put it back after this scope's answer
    // replaces it.
    previous_ = Answer{current->first, current->second};
  }
  current = std::make_pair(std::move(answer.uuid), answer.error_number);
}

ScopedBootSessionUUID::~ScopedBootSessionUUID() {
  base::MutexLock lock(OverrideMutex());
  auto& current = Override();
  if (previous_.has_value()) {
    current = std::make_pair(previous_->uuid, previous_->error_number);
  } else {
    // With no earlier scope, the real file is read again.
    current.reset();
  }
}

}  // namespace platform
