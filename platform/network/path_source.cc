/*
 * Chooses the process-wide default path source: an installed one if set, otherwise a lazily made
 * LinuxPathSource, both behind one mutex.
 */
#include "platform/network/path_source.h"

#include <utility>

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"
#include "platform/network/linux_path_source.h"

namespace platform {
namespace {

base::Mutex& DefaultMutex() {
  // Allocated and never freed, so the mutex stays usable during static destruction.
  static auto* mu = new base::Mutex;
  return *mu;
}

std::shared_ptr<PathSource>& Installed()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(DefaultMutex()) {
  static auto* installed = new std::shared_ptr<PathSource>;
  return *installed;
}

// Made on first use and never destroyed: its watching thread lives as long as
// the process.
std::shared_ptr<PathSource>& System()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(DefaultMutex()) {
  static auto* system = new std::shared_ptr<PathSource>;
  return *system;
}

}  // namespace

std::shared_ptr<PathSource> DefaultPathSource() {
  base::MutexLock lock(DefaultMutex());
  if (Installed() != nullptr) return Installed();
  // Made once and kept even while another source is installed, so restoring the default reuses it.
  if (System() == nullptr) System() = std::make_shared<LinuxPathSource>();
  return System();
}

std::shared_ptr<PathSource> SetDefaultPathSource(
    std::shared_ptr<PathSource> source) {
  base::MutexLock lock(DefaultMutex());
  return std::exchange(Installed(), std::move(source));
}

}  // namespace platform
