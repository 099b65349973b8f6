/*
 * Tracks the Linux default route: ReadPath parses the IPv4 and IPv6 route tables under
 * options_.proc_net, classifies their interfaces from options_.sysfs_net, and ObservedPath holds
 * the result for subscribers. The constructor reads the path once, opens a route netlink socket
 * and an eventfd, and starts Watch on its own thread. Watch waits for netlink messages, or for a
 * timeout when there is no netlink, then rereads the tables. The destructor signals the eventfd,
 * joins the thread, and only then closes both descriptors.
 */
#include "platform/network/linux_path_source.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <utility>

#include "absl/log/log.h"
#include "platform/foundation/alternate_signal_stack.h"
#include "platform/network/proc_routes.h"

namespace platform {
namespace {

// A missing or unreadable file yields empty text rather than an error.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return "";
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A route netlink socket subscribed to every change that can alter the
// default path; -1 when the system refuses one.
int OpenNetlink() {
  // Non-blocking, so Watch can drain every queued message and stop at EAGAIN.
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK,
                        NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl address = {};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                      RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

LinuxPathSource::LinuxPathSource() : LinuxPathSource(Options()) {}

LinuxPathSource::LinuxPathSource(Options options)
    : options_(std::move(options)), observed_(ReadPath()) {
  netlink_fd_ = OpenNetlink();
  if (netlink_fd_ < 0) {
    LOG(WARNING) << "No route netlink socket (errno " << errno
                 << "); polling the routing tables instead";
  }
  // If eventfd fails, wake_fd_ stays -1 and Watch returns at once, so the path keeps its first
  // reading.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = StartThreadWithSignalStack([this] { Watch(); });
}

LinuxPathSource::~LinuxPathSource() {
  const uint64_t one = 1;
  if (wake_fd_ >= 0 && write(wake_fd_, &one, sizeof(one)) < 0) {
    LOG(ERROR) << "Cannot wake the path watcher (errno " << errno << ")";
  }
  // Joined before the descriptors are closed, so the watcher never polls or reads a closed one.
  if (thread_.joinable()) thread_.join();
  if (netlink_fd_ >= 0) close(netlink_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

PathSource::SubscriptionId LinuxPathSource::Subscribe(Observer observer) {
  return observed_.Subscribe(std::move(observer));
}

void LinuxPathSource::Unsubscribe(SubscriptionId id) {
  observed_.Unsubscribe(id);
}

std::shared_ptr<const NetworkPath> LinuxPathSource::CurrentPath() const {
  return observed_.Current();
}

NetworkPath LinuxPathSource::ReadPath() const {
  return PathFromDefaultRoutes(
      ParseIpv4DefaultRoutes(ReadFile(options_.proc_net + "/route")),
      ParseIpv6DefaultRoutes(ReadFile(options_.proc_net + "/ipv6_route")),
      [this](const std::string& name) {
        // if_nametoindex yields 0 for a name the system does not know.
        return PathInterface{
            .index = if_nametoindex(name.c_str()),
            .name = name,
            .type = InterfaceTypeFromSysfs(options_.sysfs_net, name)};
      });
}

void LinuxPathSource::Watch() {
  if (wake_fd_ < 0) return;  // nothing could ever stop the loop
  // With the default 5 s this is 5000 ms, used as the poll timeout only when netlink is
  // unavailable.
  const int poll_ms =
      static_cast<int>(absl::ToInt64Milliseconds(options_.poll_interval));
  char buffer[8192];
  for (;;) {
    const bool netlink = netlink_fd_ >= 0;
    pollfd fds[2] = {{.fd = wake_fd_, .events = POLLIN, .revents = 0},
                     {.fd = netlink_fd_, .events = POLLIN, .revents = 0}};
    const int ready = poll(fds, netlink ? 2 : 1, netlink ? -1 : poll_ms);
    if (ready < 0 && errno != EINTR) {
      LOG(ERROR) << "The path watcher stops (errno " << errno << ")";
      return;
    }
    // Only the destructor writes to the eventfd, so any event on it ends the thread.
    if (fds[0].revents != 0) return;
    if (netlink && fds[1].revents != 0) {
      // The messages only say that something changed; the tables say what.
      // An overrun (ENOBUFS) means the same.
      for (;;) {
        const ssize_t n = recv(netlink_fd_, buffer, sizeof(buffer), 0);
        // Data, EINTR and ENOBUFS keep the drain going; EAGAIN means the queue is empty.
        if (n > 0 || (n < 0 && (errno == ENOBUFS || errno == EINTR))) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          LOG(WARNING) << "The route netlink socket failed (errno " << errno
                       << "); polling the routing tables instead";
          close(netlink_fd_);
          // From now on poll waits on the eventfd alone, with poll_ms as its timeout.
          netlink_fd_ = -1;
        }
        break;
      }
    }
    // Runs after a timeout or EINTR too; only_changes keeps identical readings from reaching
    // observers.
    observed_.Publish(ReadPath(), /*only_changes=*/true);
  }
}

}  // namespace platform
