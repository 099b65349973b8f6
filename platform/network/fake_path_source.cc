/*
 * Path source for tests that only stores and republishes: SetPath hands the path to ObservedPath,
 * which makes it current and calls every subscriber, and Subscribe, Unsubscribe and CurrentPath
 * pass straight through. SatisfiedPath and PathWithStatus build paths for tests.
 */
#include "platform/network/fake_path_source.h"

#include <string>
#include <utility>

namespace platform {

FakePathSource::FakePathSource()
    : observed_(PathWithStatus(PathStatus::kUnsatisfied)) {}

PathSource::SubscriptionId FakePathSource::Subscribe(Observer observer) {
  return observed_.Subscribe(std::move(observer));
}

void FakePathSource::Unsubscribe(SubscriptionId id) {
  observed_.Unsubscribe(id);
}

std::shared_ptr<const NetworkPath> FakePathSource::CurrentPath() const {
  return observed_.Current();
}

void FakePathSource::SetPath(NetworkPath path) {
  observed_.Publish(std::move(path), /*only_changes=*/false);
}

NetworkPath SatisfiedPath(InterfaceType type, bool has_ipv4, bool has_ipv6) {
  NetworkPath path;
  path.status = PathStatus::kSatisfied;
  // One interface at index 2, named after its type plus "0" (kWifi gives "wifi0"); gateways stay
  // empty.
  path.interfaces.push_back(
      PathInterface{.index = 2,
                    .name = std::string(InterfaceTypeName(type)) + "0",
                    .type = type});
  path.has_ipv4 = has_ipv4;
  path.has_ipv6 = has_ipv6;
  return path;
}

NetworkPath PathWithStatus(PathStatus status) {
  NetworkPath path;
  path.status = status;
  return path;
}

}  // namespace platform
