/*
 * Answers GetExecutablePath from one of two sources: a process-wide override that
 * ScopedExecutablePath installs, or otherwise readlink on /proc/self/exe. It then applies the
 * header's size-check-and-copy contract. The override sits behind a single mutex. Each
 * ScopedExecutablePath swaps its answer in when constructed and puts the previous one back when
 * destroyed, so nested scopes restore correctly only when they end in reverse order of creation.
 */
#include "platform/system/executable_path.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace platform {
namespace {

absl::Mutex& AnswerMutex() {
  static auto* mutex = new absl::Mutex;
  return *mutex;
}

std::optional<ScopedExecutablePath::Answer>& AnswerOverride()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(AnswerMutex()) {
  static auto* answer = new std::optional<ScopedExecutablePath::Answer>;
  return *answer;
}

// The target of /proc/self/exe, or an errno value.
ScopedExecutablePath::Answer ReadProcessExecutable() {
  // readlink neither adds a NUL nor reports truncation, so the buffer starts at 256 bytes and
  // doubles while a result fills it completely. A 300-byte target fills 256 bytes, then fits in
  // 512 and is trimmed to 300.
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return {.path = "", .error = errno};
    // A result that fills the buffer may have been cut short.
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      return {.path = std::move(path), .error = 0};
    }
    // Once the buffer has reached 1 MiB, it stops growing and answers ENAMETOOLONG.
    if (path.size() >= (size_t{1} << 20))
      return {.path = "", .error = ENAMETOOLONG};
    path.resize(path.size() * 2);
  }
}

}  // namespace

int GetExecutablePath(char* buffer, uint32_t* size) {
  std::optional<ScopedExecutablePath::Answer> answer;
  {
    absl::MutexLock lock(&AnswerMutex());
    // Copies the override while holding the lock, so the readlink fallback below runs unlocked.
    answer = AnswerOverride();
  }
  if (!answer.has_value()) answer = ReadProcessExecutable();
  if (answer->error != 0) return answer->error;
  // One extra byte for the NUL. A 10-character path needs 11 bytes, so with *size of 10 the call
  // answers -1 and sets *size to 11.
  const size_t needed = answer->path.size() + 1;
  if (needed > *size) {
    *size = static_cast<uint32_t>(needed);
    return -1;
  }
  std::memcpy(buffer, answer->path.c_str(), needed);
  return 0;
}

ScopedExecutablePath::ScopedExecutablePath(std::string path)
    : ScopedExecutablePath(Answer{.path = std::move(path), .error = 0}) {}

ScopedExecutablePath ScopedExecutablePath::Failing(int error) {
  return ScopedExecutablePath(Answer{.path = "", .error = error});
}

ScopedExecutablePath::ScopedExecutablePath(Answer answer) {
  absl::MutexLock lock(&AnswerMutex());
  previous_ = std::exchange(AnswerOverride(), std::move(answer));
}

ScopedExecutablePath::~ScopedExecutablePath() {
  absl::MutexLock lock(&AnswerMutex());
  AnswerOverride() = std::move(previous_);
}

}  // namespace platform
