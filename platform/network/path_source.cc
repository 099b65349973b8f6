#include "platform/network/path_source.h"

#include <mutex>
#include <utility>

#include "platform/network/linux_path_source.h"

namespace platform {
namespace {

std::mutex& DefaultMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

// Guarded by DefaultMutex().
std::shared_ptr<PathSource>& Installed() {
  static auto* installed = new std::shared_ptr<PathSource>;
  return *installed;
}

// Made on first use and never destroyed: its watching thread lives as long as
// the process.
std::shared_ptr<PathSource>& System() {
  static auto* system = new std::shared_ptr<PathSource>;
  return *system;
}

}  // namespace

std::shared_ptr<PathSource> DefaultPathSource() {
  std::lock_guard<std::mutex> lock(DefaultMutex());
  if (Installed() != nullptr) return Installed();
  if (System() == nullptr) System() = std::make_shared<LinuxPathSource>();
  return System();
}

std::shared_ptr<PathSource> SetDefaultPathSource(
    std::shared_ptr<PathSource> source) {
  std::lock_guard<std::mutex> lock(DefaultMutex());
  return std::exchange(Installed(), std::move(source));
}

}  // namespace platform
