#include "platform/foundation/application_group_containers.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "platform/foundation/file_manager.h"

namespace platform {
namespace {

std::mutex& InstalledMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::shared_ptr<const ApplicationGroupContainers>& Installed() {
  static auto* installed =
      new std::shared_ptr<const ApplicationGroupContainers>;
  return *installed;
}

std::shared_ptr<const ApplicationGroupContainers> FromEnvironment() {
  std::vector<std::string> group_ids;
  if (const char* groups = std::getenv("VT_APPLICATION_GROUPS")) {
    group_ids = absl::StrSplit(groups, ',', absl::SkipEmpty());
  }
  std::string root;
  if (const char* configured = std::getenv("VT_APPLICATION_GROUP_ROOT");
      configured != nullptr && configured[0] != '\0') {
    root = configured;
  } else if (std::string home = HomeDirectory(); !home.empty()) {
    root = absl::StrCat(home, "/Library/Group Containers");
  }
  return std::make_shared<const ApplicationGroupContainers>(
      std::move(root), std::move(group_ids));
}

}  // namespace

ApplicationGroupContainers::ApplicationGroupContainers(
    std::string root, std::vector<std::string> group_ids)
    : root_(std::move(root)), group_ids_(std::move(group_ids)) {}

std::shared_ptr<const ApplicationGroupContainers>
ApplicationGroupContainers::Default() {
  std::lock_guard<std::mutex> lock(InstalledMutex());
  if (Installed() == nullptr) Installed() = FromEnvironment();
  return Installed();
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
  if (FileManager::defaultManager().createDirectoryAtPath(path, true, 0700) !=
      nullptr) {
    return std::nullopt;
  }
  return path;
}

ScopedApplicationGroupContainers::ScopedApplicationGroupContainers(
    std::shared_ptr<const ApplicationGroupContainers> containers) {
  std::lock_guard<std::mutex> lock(InstalledMutex());
  previous_ = std::exchange(Installed(), std::move(containers));
}

ScopedApplicationGroupContainers::~ScopedApplicationGroupContainers() {
  std::lock_guard<std::mutex> lock(InstalledMutex());
  Installed() = std::move(previous_);
}

}  // namespace platform
