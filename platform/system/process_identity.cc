/*
 * Answers who the process runs as, either from the system's ids and home folder or from an
 * override set by ScopedProcessIdentity. The override is one process-wide optional guarded by a
 * mutex. Each scope saves the value it replaced and restores it when it ends, so scopes must end
 * in the reverse order of their start.
 */
#include "platform/system/process_identity.h"

#include <unistd.h>

#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/foundation/file_manager.h"

namespace platform {
namespace {

absl::Mutex& IdentityMutex() {
  static auto* mutex = new absl::Mutex;
  return *mutex;
}

std::optional<ProcessIdentity>& IdentityOverride()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(IdentityMutex()) {
  static auto* identity = new std::optional<ProcessIdentity>;
  return *identity;
}

}  // namespace

ProcessIdentity CurrentProcessIdentity() {
  {
    absl::MutexLock lock(&IdentityMutex());
    // The override is copied out under the lock; the system calls below run after the lock is
    // released.
    if (IdentityOverride().has_value()) return *IdentityOverride();
  }
  return ProcessIdentity{.effective_user_id = geteuid(),
                         .real_user_id = getuid(),
                         .home = HomeDirectory()};
}

ScopedProcessIdentity::ScopedProcessIdentity(ProcessIdentity identity) {
  absl::MutexLock lock(&IdentityMutex());
  previous_ = std::exchange(IdentityOverride(), std::move(identity));
}

ScopedProcessIdentity::~ScopedProcessIdentity() {
  absl::MutexLock lock(&IdentityMutex());
  IdentityOverride() = std::move(previous_);
}

}  // namespace platform
