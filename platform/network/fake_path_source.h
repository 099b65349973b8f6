#ifndef PLATFORM_NETWORK_FAKE_PATH_SOURCE_H_
#define PLATFORM_NETWORK_FAKE_PATH_SOURCE_H_

#include <memory>

#include "platform/network/network_path.h"
#include "platform/network/observed_path.h"
#include "platform/network/path_source.h"

namespace platform {

// A path source that tests drive: every SetPath reaches every subscribed
// monitor, also when the path equals the previous one (the system, too, may
// report a path again). Starts with an unsatisfied path without interfaces.
class FakePathSource final : public PathSource {
 public:
  FakePathSource();

  SubscriptionId Subscribe(Observer observer) override;
  void Unsubscribe(SubscriptionId id) override;
  std::shared_ptr<const NetworkPath> CurrentPath() const override;

  void SetPath(NetworkPath path);

 private:
  ObservedPath observed_;
};

// Paths for tests: satisfied over one interface of `type` (named after it),
// with the given address families.
NetworkPath SatisfiedPath(InterfaceType type, bool has_ipv4, bool has_ipv6);
// A path of `status` (not satisfied) without interfaces.
NetworkPath PathWithStatus(PathStatus status);

}  // namespace platform

#endif  // PLATFORM_NETWORK_FAKE_PATH_SOURCE_H_
