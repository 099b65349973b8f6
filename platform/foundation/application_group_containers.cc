/*
 * Tells which application-group container folders the process sees. Default() hands out the
 * instance a ScopedApplicationGroupContainers installed, or else one that asks the file manager. A
 * configured instance maps each listed group id to "<root>/<group id>" and makes that folder on
 * request. The installed instance is one process-wide shared pointer guarded by one mutex. Scopes
 * swap it in and put the previous one back, so nested scopes restore correctly only when they end
 * in reverse order.
 */
#include "platform/foundation/application_group_containers.h"

#include <algorithm>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/strings/str_cat.h"
#include "base/synchronization/mutex.h"
#include "platform/foundation/file_manager.h"

namespace platform {
namespace {

base::Mutex& InstalledMutex() {
  // Allocated and never freed, so the mutex outlives static destruction and stays usable by code
  // running at exit.
  static auto* mu = new base::Mutex;
  return *mu;
}

std::shared_ptr<const ApplicationGroupContainers>& Installed()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(InstalledMutex()) {
  static auto* installed =
      new std::shared_ptr<const ApplicationGroupContainers>;
  return *installed;
}

// The process's own containers, as the file manager finds them.
class FileManagerContainers final : public ApplicationGroupContainers {
 public:
  std::optional<std::string> containerURLForSecurityApplicationGroupIdentifier(
      absl::string_view group_id) const override {
    return FileManager::defaultManager()
        .containerURLForSecurityApplicationGroupIdentifier(group_id);
  }
};

}  // namespace

ApplicationGroupContainers::ApplicationGroupContainers(
    std::string root, std::vector<std::string> group_ids)
    : root_(std::move(root)), group_ids_(std::move(group_ids)) {}

std::shared_ptr<const ApplicationGroupContainers>
ApplicationGroupContainers::Default() {
  static const auto* const file_manager =
      new std::shared_ptr<const ApplicationGroupContainers>(
          std::make_shared<const FileManagerContainers>());
  base::MutexLock lock(InstalledMutex());
  // Returns a copy taken under the lock, so a caller keeps the instance alive even after the scope
  // that installed it ends.
  return Installed() != nullptr ? Installed() : *file_manager;
}

std::optional<std::string>
ApplicationGroupContainers::containerURLForSecurityApplicationGroupIdentifier(
    absl::string_view group_id) const {
  // A group id becomes a folder name: nothing that could leave the root.
  if (root_.empty() || group_id.empty() || group_id == "." ||
      group_id == ".." || group_id.find('/') != absl::string_view::npos ||
      std::find(group_ids_.begin(), group_ids_.end(), group_id) ==
          group_ids_.end()) {
    return std::nullopt;
  }
  std::string path = absl::StrCat(root_, "/", group_id);
  // A non-null result is the error. With root "/r" and group "group.a", the folder "/r/group.a" is
  // made with its parents and mode 0700.
  if (FileManager::defaultManager().createDirectoryAtPath(path, true, 0700) !=
      nullptr) {
    return std::nullopt;
  }
  return path;
}

ScopedApplicationGroupContainers::ScopedApplicationGroupContainers(
    std::shared_ptr<const ApplicationGroupContainers> containers) {
  base::MutexLock lock(InstalledMutex());
  previous_ = std::exchange(Installed(), std::move(containers));
}

ScopedApplicationGroupContainers::~ScopedApplicationGroupContainers() {
  base::MutexLock lock(InstalledMutex());
  Installed() = std::move(previous_);
}

}  // namespace platform
