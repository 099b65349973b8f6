#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNNWPATHMONITOR_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNNWPATHMONITOR_H_

#include <memory>
#include <optional>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"
#include "platform/network/network_path.h"
#include "platform/network/path_monitor.h"
#include "platform/network/path_source.h"
#include "privacy/net/tundra/proto/network_info.pb.h"

class ZarnNWPathMonitor;

// What the path monitor tells its owner (the VPN service object), on the main
// queue. The method names join the keywords of the platform's selectors.
class ZarnNWPathMonitorDelegate {
 public:
  virtual ~ZarnNWPathMonitorDelegate() = default;

  // NWPathMonitor:didDetectNetwork: a usable network came up or changed
  // enough to matter.
  virtual void NWPathMonitorDidDetectNetwork(
      ZarnNWPathMonitor* monitor, privacy::tundra::NetworkInfo network) = 0;
  // NWPathMonitorDidDetectNoNetwork: the network is gone (told once per
  // loss).
  virtual void NWPathMonitorDidDetectNoNetwork(ZarnNWPathMonitor* monitor) = 0;
};

// Follows the device's network path and reports it as the engine's
// NetworkInfo: a new network when its kind changes or it loses an address
// family, nothing when it only gains one (unless the start option
// "respectAllNetworkSwitches" is a true number, which reports every satisfied
// path), and the loss of the network once. Paths arrive on the main queue.
//
// Must be owned by a std::shared_ptr: the path handler holds the monitor
// weakly, so releasing it ends the reporting. Start and stop may come from
// another queue than the paths; the monitor locks its own state.
class ZarnNWPathMonitor final
    : public platform::Object,
      public std::enable_shared_from_this<ZarnNWPathMonitor> {
 public:
  static constexpr absl::string_view kClassName = "ZarnNWPathMonitor";

  // initWithOptions: paths come from `path_source`, or from the default path
  // source when null.
  explicit ZarnNWPathMonitor(
      const platform::Value::Dictionary& options,
      std::shared_ptr<platform::PathSource> path_source = nullptr);
  ~ZarnNWPathMonitor() override;

  void setDelegate(std::weak_ptr<ZarnNWPathMonitorDelegate> delegate);

  // Forgets the current network and watches the path afresh.
  void startMonitor();
  // Stops watching; the current network is kept.
  void stopMonitor();

  // Internal steps, public for tests.
  void notifyPathChange(const platform::NetworkPath* path);
  static void populateNetworkInfo(privacy::tundra::NetworkInfo* network_info,
                                  const platform::NetworkPath& path);
  bool isChangedNetwork(const privacy::tundra::NetworkInfo& candidate);
  static void logPath(const platform::NetworkPath& path);

  absl::string_view class_name() const override { return kClassName; }

 private:
  const bool should_respect_all_network_switches_;
  const std::shared_ptr<platform::PathSource> path_source_;

  absl::Mutex mutex_;
  std::shared_ptr<platform::PathMonitor> network_path_monitor_
      ABSL_GUARDED_BY(mutex_);
  std::optional<privacy::tundra::NetworkInfo> current_network_
      ABSL_GUARDED_BY(mutex_);
  std::weak_ptr<ZarnNWPathMonitorDelegate> delegate_ ABSL_GUARDED_BY(mutex_);
};

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNNWPATHMONITOR_H_
