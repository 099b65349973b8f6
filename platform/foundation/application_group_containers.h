#ifndef PLATFORM_FOUNDATION_APPLICATION_GROUP_CONTAINERS_H_
#define PLATFORM_FOUNDATION_APPLICATION_GROUP_CONTAINERS_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"

namespace platform {

// The shared containers that the system gives to the processes entitled to an
// application group: the folder "<root>/<group id>" for each group the process
// is entitled to, and none for any other group.
class ApplicationGroupContainers {
 public:
  // No group at all.
  ApplicationGroupContainers() = default;
  // The groups `group_ids`, with their containers under `root`.
  ApplicationGroupContainers(std::string root,
                             std::vector<std::string> group_ids);
  virtual ~ApplicationGroupContainers() = default;

  // The process's containers: the ones a ScopedApplicationGroupContainers
  // installed, else those of the environment: the groups listed (separated by
  // ",") in VT_APPLICATION_GROUPS, none when it is unset, under
  // VT_APPLICATION_GROUP_ROOT, else under "<home>/Library/Group Containers".
  static std::shared_ptr<const ApplicationGroupContainers> Default();

  // The container folder of `group_id`, made (mode 0700, with its parents) on
  // first request; nothing when the process has no such group or the folder
  // cannot be made.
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
