#ifndef PLATFORM_NETWORK_LINUX_PATH_SOURCE_H_
#define PLATFORM_NETWORK_LINUX_PATH_SOURCE_H_

#include <memory>
#include <string>
#include <thread>

#include "absl/time/time.h"
#include "platform/network/network_path.h"
#include "platform/network/observed_path.h"
#include "platform/network/path_source.h"

namespace platform {

// The system's network path on Linux. The path is derived from the kernel's
// default routes (/proc/net/route and /proc/net/ipv6_route) and the kinds of
// their interfaces (/sys/class/net), and recomputed whenever a route netlink
// socket reports a change of links, addresses or routes. Where netlink is not
// available the tables are re-read every `poll_interval` instead. Observers
// hear only paths that differ from the previous one.
class LinuxPathSource final : public PathSource {
 public:
  struct Options {
    std::string proc_net = "/proc/net";
    std::string sysfs_net = "/sys/class/net";
    absl::Duration poll_interval = absl::Seconds(5);
  };

  LinuxPathSource();
  explicit LinuxPathSource(Options options);
  // Stops the watching thread.
  ~LinuxPathSource() override;
  LinuxPathSource(const LinuxPathSource&) = delete;
  LinuxPathSource& operator=(const LinuxPathSource&) = delete;

  SubscriptionId Subscribe(Observer observer) override;
  void Unsubscribe(SubscriptionId id) override;
  std::shared_ptr<const NetworkPath> CurrentPath() const override;

  // Reads the tables now; what the watching thread does on each change.
  NetworkPath ReadPath() const;

 private:
  void Watch();

  const Options options_;
  ObservedPath observed_;
  int netlink_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd that ends Watch
  std::thread thread_;
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_LINUX_PATH_SOURCE_H_
