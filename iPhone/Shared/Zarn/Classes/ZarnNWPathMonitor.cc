/*
 * Watches the device network path on the main queue and turns each path into a NetworkInfo. The
 * delegate hears when a satisfied path differs from the remembered one and, once, when the path is
 * lost. One mutex guards the state that start, stop and the destructor share: the platform
 * monitor, the remembered network and the delegate. Each Cancel and delegate call happens after
 * that lock is dropped. startMonitor needs the monitor held by a shared_ptr, because the update
 * handler captures weak_from_this and would otherwise never lock.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnNWPathMonitor.h"

#include <string>
#include <utility>

#include "absl/log/log.h"
#include "absl/strings/str_cat.h"
#include "platform/dispatch/main_queue.h"
#include "privacy/net/tundra/utils/ip_range.h"

namespace {

using ::privacy::tundra::NetworkInfo;

// A missing key or a non-number value gives false.
bool RespectsAllNetworkSwitches(const platform::Value::Dictionary& options) {
  auto it = options.find("respectAllNetworkSwitches");
  // Only a number counts: the text "YES", say, does not.
  return it != options.end() && it->second.is_number() &&
         it->second.BoolValue();
}

}  // namespace

ZarnNWPathMonitor::ZarnNWPathMonitor(
    const platform::Value::Dictionary& options,
    std::shared_ptr<platform::PathSource> path_source)
    : should_respect_all_network_switches_(RespectsAllNetworkSwitches(options)),
      path_source_(std::move(path_source)) {}

// The monitor is taken out under the lock and cancelled after it, so Cancel never runs while
// mutex_ is held.
ZarnNWPathMonitor::~ZarnNWPathMonitor() {
  std::shared_ptr<platform::PathMonitor> monitor;
  {
    absl::MutexLock lock(&mutex_);
    monitor = std::move(network_path_monitor_);
  }
  if (monitor != nullptr) monitor->Cancel();
}

void ZarnNWPathMonitor::setDelegate(
    std::weak_ptr<ZarnNWPathMonitorDelegate> delegate) {
  absl::MutexLock lock(&mutex_);
  delegate_ = std::move(delegate);
}

void ZarnNWPathMonitor::startMonitor() {
  std::shared_ptr<platform::PathMonitor> monitor =
      platform::PathMonitor::Create(path_source_);
  // Delivers path updates on the main queue, as the delegate contract states.
  monitor->SetQueue(std::shared_ptr<platform::Queue>(platform::Queue::Main()));
  std::weak_ptr<ZarnNWPathMonitor> weak_self = weak_from_this();
  monitor->SetUpdateHandler(
      [weak_self](std::shared_ptr<const platform::NetworkPath> path) {
        // Once the monitor is released the lock fails and updates are dropped.
        if (auto self = weak_self.lock()) self->notifyPathChange(path.get());
      });
  std::shared_ptr<platform::PathMonitor> previous;
  {
    absl::MutexLock lock(&mutex_);
    // Forgetting the network makes the new monitor's first satisfied path count as changed, so the
    // delegate always hears it.
    current_network_.reset();
    previous = std::exchange(network_path_monitor_, monitor);
  }
  // The replaced monitor is cancelled outside the lock and before the new one starts.
  if (previous != nullptr) previous->Cancel();
  monitor->Start();
}

void ZarnNWPathMonitor::stopMonitor() {
  std::shared_ptr<platform::PathMonitor> monitor;
  {
    absl::MutexLock lock(&mutex_);
    // Copies rather than moves, so a later startMonitor still finds and cancels this monitor;
    // current_network_ is left as it is.
    monitor = network_path_monitor_;
  }
  if (monitor != nullptr) monitor->Cancel();
}

void ZarnNWPathMonitor::populateNetworkInfo(NetworkInfo* network_info,
                                            const platform::NetworkPath& path) {
  // Clearing first leaves every field the path does not set at its default instead of an earlier
  // value.
  network_info->Clear();
  // Wi-Fi wins when the path uses both; any other interface kind leaves the type unset.
  if (path.UsesInterfaceType(platform::InterfaceType::kWifi)) {
    network_info->set_network_type(privacy::tundra::WIFI);
  } else if (path.UsesInterfaceType(platform::InterfaceType::kCellular)) {
    network_info->set_network_type(privacy::tundra::CELLULAR);
  }
  // For example, IPv4 alone gives V4; no address family at all leaves the field unset.
  if (path.has_ipv4 && path.has_ipv6) {
    network_info->set_address_family(NetworkInfo::V4V6);
  } else if (path.has_ipv4) {
    network_info->set_address_family(NetworkInfo::V4);
  } else if (path.has_ipv6) {
    network_info->set_address_family(NetworkInfo::V6);
  }
}

bool ZarnNWPathMonitor::isChangedNetwork(const NetworkInfo& candidate) {
  absl::MutexLock lock(&mutex_);
  // With no remembered network, as after a start or a loss, every candidate counts as changed.
  if (!current_network_.has_value()) return true;
  if (candidate.network_type() != current_network_->network_type()) {
    return true;
  }
  // Gaining a second address family on the same kind of network is no
  // change; losing one is.
  if (candidate.address_family() == NetworkInfo::V4V6) return false;
  return candidate.address_family() != current_network_->address_family();
}

void ZarnNWPathMonitor::notifyPathChange(const platform::NetworkPath* path) {
  // A null path is ignored without logging.
  if (path == nullptr) return;
  logPath(*path);
  if (path->status == platform::PathStatus::kSatisfied) {
    NetworkInfo candidate;
    populateNetworkInfo(&candidate, *path);
    LOG(INFO) << "Found satisfied path: "
              << privacy::tundra::utils::NetworkInfoDebugString(candidate);
    if (isChangedNetwork(candidate)) {
      LOG(INFO) << "Network is sufficiently different. Notifying Tundra.";
    } else if (!should_respect_all_network_switches_) {
      LOG(INFO) << "Network has not changed significantly. Ignoring change.";
      // The remembered network is not updated here: after a V4V6 path is ignored, V4 stays
      // remembered, so a later drop back to V4 is also no change.
      return;
    } else {
      LOG(INFO) << "Network has not changed significantly but reconnect "
                   "anyway.";
    }
    std::shared_ptr<ZarnNWPathMonitorDelegate> delegate;
    {
      absl::MutexLock lock(&mutex_);
      // Remembered even when the change was small but respect-all is set, so later comparisons use
      // the newest path.
      current_network_ = candidate;
      delegate = delegate_.lock();
    }
    if (delegate != nullptr) {
      // Called after the lock is released, so the delegate can call back into the monitor, such as
      // stopMonitor, without deadlocking on mutex_.
      delegate->NWPathMonitorDidDetectNetwork(this, candidate);
    }
    return;
  }
  std::shared_ptr<ZarnNWPathMonitorDelegate> delegate;
  {
    absl::MutexLock lock(&mutex_);
    // A path that could come up on demand is no loss; and a loss is told
    // once, since it forgets the network.
    if (!current_network_.has_value() ||
        path->status == platform::PathStatus::kSatisfiable) {
      return;
    }
    LOG(INFO) << "Notifying Tundra that network is no longer available.";
    current_network_.reset();
    delegate = delegate_.lock();
  }
  // The no-network call is likewise made outside the lock.
  if (delegate != nullptr) delegate->NWPathMonitorDidDetectNoNetwork(this);
}

void ZarnNWPathMonitor::logPath(const platform::NetworkPath& path) {
  // Builds one multi-line text so the path, its interfaces and its gateways go out as a single log
  // entry.
  std::string text = absl::StrCat("Path changed: ", path.description(), "\n");
  for (const platform::PathInterface& interface : path.interfaces) {
    absl::StrAppend(&text, "  interface ", interface.index, ": ",
                    interface.name, " (",
                    platform::InterfaceTypeName(interface.type), ")\n");
  }
  using Type = platform::PathEndpoint::Type;
  for (const platform::PathEndpoint& gateway : path.gateways) {
    switch (gateway.type) {
      case Type::kInvalid:
        absl::StrAppend(&text, "  endpoint: invalid\n");
        break;
      case Type::kAddress:
        absl::StrAppend(&text, "  endpoint: address<", gateway.host, ":",
                        gateway.port, ">\n");
        break;
      case Type::kHost:
        absl::StrAppend(&text, "  endpoint: host<", gateway.host, ":",
                        gateway.port, ">\n");
        break;
      case Type::kBonjourService:
        // Bonjour endpoints print no details.
        absl::StrAppend(&text, "  endpoint: bonjour<>\n");
        break;
      case Type::kUrl:
        absl::StrAppend(&text, "  endpoint: url<", gateway.url, ">\n");
        break;
    }
  }
  LOG(INFO) << text;
}
