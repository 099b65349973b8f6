#ifndef PLATFORM_FOUNDATION_APPLICATION_GROUP_CONTAINERS_H_
#define PLATFORM_FOUNDATION_APPLICATION_GROUP_CONTAINERS_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"

namespace platform {

// The application-group containers a process sees, as the object that the
// client libraries' group lookup asks. The process's own answer as the file
// manager gives it
// (FileManager::containerURLForSecurityApplicationGroupIdentifier: a group's
// folder under the Group Containers folder stands for the entitlement); a
// configured instance stands for a process with other entitlements: the folder
// "<root>/<group id>" for each group it lists, and none for any other group.
class ApplicationGroupContainers {
 public:
  // No group at all.
  ApplicationGroupContainers() = default;
  // The groups `group_ids`, with their containers under `root`.
  ApplicationGroupContainers(std::string root,
                             std::vector<std::string> group_ids);
  virtual ~ApplicationGroupContainers() = default;

  // The process's containers: the ones a ScopedApplicationGroupContainers
  // installed, else the file manager's.
  static std::shared_ptr<const ApplicationGroupContainers> Default();

  // A configured instance: the container folder of `group_id`, made (mode
  // 0700, with its parents) on first request; nothing when the instance has no
  // such group or the folder cannot be made.
  virtual std::optional<std::string>
  containerURLForSecurityApplicationGroupIdentifier(
      absl::string_view group_id) const;

 private:
  std::string root_;
  std::vector<std::string> group_ids_;
};

// Makes `containers` the process's containers for its lifetime.
class ScopedApplicationGroupContainers {
 public:
  explicit ScopedApplicationGroupContainers(
      std::shared_ptr<const ApplicationGroupContainers> containers);
  ~ScopedApplicationGroupContainers();
  ScopedApplicationGroupContainers(const ScopedApplicationGroupContainers&) =
      delete;
  ScopedApplicationGroupContainers& operator=(
      const ScopedApplicationGroupContainers&) = delete;

 private:
  std::shared_ptr<const ApplicationGroupContainers> previous_;
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_APPLICATION_GROUP_CONTAINERS_H_
