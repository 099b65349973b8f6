/*
 * Puts a tunnel's network settings on a Linux TUN device through ioctls on datagram sockets: MTU,
 * link state, IPv4 and IPv6 addresses, included and excluded routes, and a resolver file of DNS
 * servers. ApplyTunnelSettingsToTunInterface first removes what the previous settings added. It
 * then sets the MTU, brings the link up, and adds addresses, routes and the resolver file in that
 * order, stopping at the first failure. Excluded routes leave through the way out, the
 * lowest-metric default route of another interface as /proc shows it, or are rejected when there
 * is none. TunSettingsApplier keeps the last settings under a mutex so each update undoes the one
 * before, and NetworkNamespaceIsPrivate judges the calling thread's namespace by its interfaces'
 * drivers.
 */
#include "platform/network_extension/tun_interface.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/synchronization/mutex.h"
#include "platform/foundation/error.h"

namespace platform {
namespace {

// The kernel's in6_ifreq (linux/ipv6.h clashes with netinet/in.h).
struct In6Ifreq {
  // Field order and types follow the kernel's struct, as the ioctls read this memory as that
  // struct.
  in6_addr ifr6_addr;
  uint32_t ifr6_prefixlen;
  int ifr6_ifindex;
};

// Owns a datagram socket used only as a handle for ioctls. fd() is negative when creating the
// socket failed, which callers check before use, and the descriptor is closed on destruction.
class Socket {
 public:
  explicit Socket(int family)
      : fd_(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  const int fd_;
};

// Takes the error number as an argument, so callers can save errno before calls that may change
// it.
absl::Status Errno(absl::string_view what, int error) {
  return absl::UnavailableError(absl::StrCat(what, ": ", strerror(error)));
}

ifreq Request(const std::string& name) {
  ifreq request{};
  // Names of IFNAMSIZ bytes or more are cut; the last byte stays zero from the
  // value-initialization, so the name is always terminated.
  strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  return request;
}

bool ParseIPv4(const std::string& text, in_addr* address) {
  // inet_pton returns 1 only for a complete address of that family.
  return inet_pton(AF_INET, text.c_str(), address) == 1;
}

bool ParseIPv6(const std::string& text, in6_addr* address) {
  return inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// The way out of the namespace that the tunnel bypasses: the default route of
// another interface, which excluded routes take.
struct WayOut {
  std::string device;  // empty: none, excluded destinations are rejected
  // The interface's index, 0 when there is no device or it cannot be found; a zero gateway means
  // the route has none.
  int index = 0;
  in_addr gateway4{};
  in6_addr gateway6{};
};

// The whole of a /proc file (whose size stat does not tell); none when it
// cannot be opened.
std::optional<std::string> ReadProcFile(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  // Reads until end of file; EINTR retries, and any other read error ends the loop, keeping the
  // text read so far.
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

std::vector<std::vector<std::string>> Rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  // A trailing newline gives an empty last row, which callers pass over through their field-count
  // checks.
  for (absl::string_view line : absl::StrSplit(text, '\n')) {
    rows.push_back(
        absl::StrSplit(line, absl::ByAnyChar(" \t"), absl::SkipEmpty()));
  }
  return rows;
}

// /proc's routes of the calling thread's namespace: the lowest-metric default
// route that is up, not rejecting and not through `tunnel`.
WayOut IPv4WayOut(const std::string& tunnel) {
  WayOut best;
  // Read only once best.device is set.
  unsigned long best_metric = 0;
  for (const std::vector<std::string>& f :
       Rows(ReadProcFile("/proc/thread-self/net/route").value_or(""))) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    if (f.size() < 8 || f[0] == "Iface" || f[0] == tunnel || f[0] == "lo" ||
        f[1] != "00000000" || f[7] != "00000000")
      continue;
    // Flags are hex; a route must be up and not a reject route to serve as the way out.
    const unsigned long flags = std::stoul(f[3], nullptr, 16);
    if ((flags & RTF_UP) == 0 || (flags & RTF_REJECT) != 0) continue;
    const unsigned long metric = std::stoul(f[6]);
    // Only a strictly lower metric replaces the best, so among equal metrics the first row wins.
    if (!best.device.empty() && metric >= best_metric) continue;
    best.device = f[0];
    best_metric = metric;
    best.gateway4.s_addr = static_cast<uint32_t>(std::stoul(f[2], nullptr, 16));
  }
  // if_nametoindex gives 0 for a device that no longer exists, so the index can be 0 even with a
  // name.
  best.index = best.device.empty()
                   ? 0
                   : static_cast<int>(if_nametoindex(best.device.c_str()));
  return best;
}

WayOut IPv6WayOut(const std::string& tunnel) {
  WayOut best;
  unsigned long best_metric = 0;
  // In ipv6_route every field is hex, the metric too; a default route has an all-zero 32-digit
  // destination and a prefix length of "00".
  const std::string any(32, '0');
  for (const std::vector<std::string>& f :
       Rows(ReadProcFile("/proc/thread-self/net/ipv6_route").value_or(""))) {
    // dst dst_len src src_len next_hop metric refcnt use flags device
    if (f.size() < 10 || f[9] == tunnel || f[9] == "lo" || f[0] != any ||
        f[1] != "00")
      continue;
    const unsigned long flags = std::stoul(f[8], nullptr, 16);
    if ((flags & RTF_UP) == 0 || (flags & RTF_REJECT) != 0) continue;
    const unsigned long metric = std::stoul(f[5], nullptr, 16);
    if (!best.device.empty() && metric >= best_metric) continue;
    best.device = f[9];
    best_metric = metric;
    // The next hop is 32 hex digits, two per byte, in network order.
    for (int i = 0; i < 16; ++i) {
      best.gateway6.s6_addr[i] = static_cast<uint8_t>(
          std::stoul(f[4].substr(static_cast<size_t>(i) * 2, 2), nullptr, 16));
    }
  }
  best.index = best.device.empty()
                   ? 0
                   : static_cast<int>(if_nametoindex(best.device.c_str()));
  return best;
}

sockaddr IPv4SocketAddress(in_addr address) {
  // ifreq and rtentry hold a generic sockaddr, so the IPv4 form is copied into one; the port stays
  // zero.
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr = address;
  sockaddr out{};
  static_assert(sizeof(in) <= sizeof(out));
  memcpy(&out, &in, sizeof(in));
  return out;
}

absl::Status SetLinkUp(const Socket& socket, const std::string& name, bool up) {
  // The flags are read first so that only the up and running flags change and the rest are written
  // back as they were; going down clears only IFF_UP.
  ifreq request = Request(name);
  if (ioctl(socket.fd(), SIOCGIFFLAGS, &request) != 0)
    return Errno(absl::StrCat("SIOCGIFFLAGS ", name), errno);
  if (up) {
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
  } else {
    request.ifr_flags &= ~IFF_UP;
  }
  if (ioctl(socket.fd(), SIOCSIFFLAGS, &request) != 0)
    return Errno(absl::StrCat("SIOCSIFFLAGS ", name), errno);
  return absl::OkStatus();
}

// IPv4: the first address is the device's own, each further one an alias
// ("tun0:1", ...), as the ioctl interface keeps one address per label.
absl::Status SetIPv4Addresses(const Socket& socket, const std::string& name,
                              const IPv4Settings* settings, size_t previous) {
  // `i-- > 0` visits previous - 1 down to 0: with previous 3 it clears tun0:2, tun0:1, then tun0,
  // aliases before the device's own label. Errors are ignored.
  for (size_t i = previous; i-- > 0;) {
    ifreq request = Request(i == 0 ? name : absl::StrCat(name, ":", i));
    request.ifr_addr = IPv4SocketAddress(in_addr{});
    // Setting 0.0.0.0 removes the label's address; a label that is gone
    // already is no fault.
    ioctl(socket.fd(), SIOCSIFADDR, &request);
  }
  // Without settings only the removal is wanted.
  if (settings == nullptr) return absl::OkStatus();
  for (size_t i = 0; i < settings->addresses.size(); ++i) {
    in_addr address{};
    if (!ParseIPv4(settings->addresses[i], &address))
      return absl::InvalidArgumentError(
          absl::StrCat("bad IPv4 address: ", settings->addresses[i]));
    in_addr mask{};
    // Without a mask at this index the address gets a mask of all ones, a /32.
    mask.s_addr = 0xffffffff;
    if (i < settings->subnet_masks.size() &&
        !ParseIPv4(settings->subnet_masks[i], &mask))
      return absl::InvalidArgumentError(
          absl::StrCat("bad IPv4 subnet mask: ", settings->subnet_masks[i]));
    const std::string label = i == 0 ? name : absl::StrCat(name, ":", i);
    // A label such as "tun0:12" must leave room for the terminating byte, or Request would cut it.
    if (label.size() >= IFNAMSIZ)
      return absl::InvalidArgumentError(
          absl::StrCat("too many IPv4 addresses for ", name));
    ifreq request = Request(label);
    request.ifr_addr = IPv4SocketAddress(address);
    if (ioctl(socket.fd(), SIOCSIFADDR, &request) != 0)
      return Errno(absl::StrCat("SIOCSIFADDR ", settings->addresses[i]), errno);
    // The request is rebuilt, so the netmask call starts from only the label and the mask.
    request = Request(label);
    request.ifr_netmask = IPv4SocketAddress(mask);
    if (ioctl(socket.fd(), SIOCSIFNETMASK, &request) != 0)
      return Errno(absl::StrCat("SIOCSIFNETMASK ", settings->subnet_masks[i]),
                   errno);
  }
  return absl::OkStatus();
}

absl::Status ChangeIPv4Route(const Socket& socket, const std::string& name,
                             const WayOut& way_out, const IPv4Route& route,
                             bool excluded, bool add) {
  in_addr destination{};
  in_addr mask{};
  if (!ParseIPv4(route.destination_address, &destination) ||
      !ParseIPv4(route.subnet_mask, &mask))
    return absl::InvalidArgumentError(
        absl::StrCat("bad IPv4 route: ", route.description()));
  destination.s_addr &= mask.s_addr;
  rtentry entry{};
  entry.rt_dst = IPv4SocketAddress(destination);
  entry.rt_genmask = IPv4SocketAddress(mask);
  entry.rt_flags = RTF_UP;
  // A mask of all ones makes a host route.
  if (mask.s_addr == 0xffffffff) entry.rt_flags |= RTF_HOST;
  std::string device = name;
  // An excluded route with no way out becomes a reject route; one with a way out goes through the
  // way-out device and its gateway, if any; an included route goes through the tunnel device.
  if (excluded && way_out.device.empty()) {
    entry.rt_flags |= RTF_REJECT;
  } else if (excluded) {
    device = way_out.device;
    // rt_dev points into the local `device`, which lives until the ioctl has returned.
    entry.rt_dev = device.data();
    if (way_out.gateway4.s_addr != 0) {
      entry.rt_gateway = IPv4SocketAddress(way_out.gateway4);
      entry.rt_flags |= RTF_GATEWAY;
    }
  } else {
    entry.rt_dev = device.data();
  }
  // An add that finds the route already there counts as done; a removal fails on any error.
  if (ioctl(socket.fd(), add ? SIOCADDRT : SIOCDELRT, &entry) != 0 &&
      !(add && errno == EEXIST)) {
    return Errno(absl::StrCat(add ? "adding" : "removing", " route ",
                              route.description()),
                 errno);
  }
  return absl::OkStatus();
}

absl::Status ChangeIPv6Address(const Socket& socket, int index,
                               const std::string& text, int prefix, bool add) {
  // The same request adds the address with SIOCSIFADDR or removes it with SIOCDIFADDR; an address
  // already present counts as added.
  In6Ifreq request{};
  if (!ParseIPv6(text, &request.ifr6_addr))
    return absl::InvalidArgumentError(absl::StrCat("bad IPv6 address: ", text));
  request.ifr6_prefixlen = static_cast<uint32_t>(prefix);
  request.ifr6_ifindex = index;
  if (ioctl(socket.fd(), add ? SIOCSIFADDR : SIOCDIFADDR, &request) != 0 &&
      !(add && errno == EEXIST)) {
    return Errno(absl::StrCat(add ? "adding" : "removing", " address ", text),
                 errno);
  }
  return absl::OkStatus();
}

absl::Status ChangeIPv6Route(const Socket& socket, int index,
                             int loopback_index, const WayOut& way_out,
                             const IPv6Route& route, bool excluded, bool add) {
  in6_rtmsg message{};
  if (!ParseIPv6(route.destination_address, &message.rtmsg_dst) ||
      route.network_prefix_length < 0 || route.network_prefix_length > 128)
    return absl::InvalidArgumentError(
        absl::StrCat("bad IPv6 route: ", route.description()));
  message.rtmsg_dst_len = static_cast<uint16_t>(route.network_prefix_length);
  message.rtmsg_metric = 1;
  message.rtmsg_flags = RTF_UP;
  // A reject route still needs an interface, so it is put on loopback. way_out.index is 0 when
  // there is no way out or its device could not be found.
  if (excluded && way_out.index == 0) {
    message.rtmsg_flags |= RTF_REJECT;
    message.rtmsg_ifindex = loopback_index;
  } else if (excluded) {
    message.rtmsg_ifindex = way_out.index;
    // Without a gateway the excluded route goes out directly on the way-out device's link.
    if (!IN6_IS_ADDR_UNSPECIFIED(&way_out.gateway6)) {
      message.rtmsg_gateway = way_out.gateway6;
      message.rtmsg_flags |= RTF_GATEWAY;
    }
  } else {
    message.rtmsg_ifindex = index;
  }
  if (ioctl(socket.fd(), add ? SIOCADDRT : SIOCDELRT, &message) != 0 &&
      !(add && errno == EEXIST)) {
    return Errno(absl::StrCat(add ? "adding" : "removing", " route ",
                              route.description()),
                 errno);
  }
  return absl::OkStatus();
}

// Rewrites the file in place: a namespace's resolver file is bind-mounted
// over /etc/resolv.conf, which a rename would not replace.
absl::Status WriteResolvConf(const std::string& path,
                             const DNSSettings* settings) {
  // An empty path leaves resolver configuration alone.
  if (path.empty()) return absl::OkStatus();
  std::string text = "# written by the packet tunnel\n";
  if (settings != nullptr) {
    for (const std::string& server : settings->servers) {
      in_addr v4{};
      in6_addr v6{};
      // Each server must parse as an IPv4 or IPv6 address, so nothing but addresses goes into a
      // nameserver line.
      if (!ParseIPv4(server, &v4) && !ParseIPv6(server, &v6))
        return absl::InvalidArgumentError(
            absl::StrCat("bad DNS server: ", server));
      absl::StrAppend(&text, "nameserver ", server, "\n");
    }
  }
  // O_TRUNC empties the existing file and keeps the bind mount. O_NOFOLLOW refuses a symbolic link
  // at the path, and 0644 applies only when the file is created.
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
           0644);
  if (fd < 0) return Errno(absl::StrCat("open ", path), errno);
  size_t done = 0;
  // Short writes go on from where they stopped; EINTR retries.
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may change errno.
      const int error = errno;
      close(fd);
      return Errno(absl::StrCat("write ", path), error);
    }
    done += static_cast<size_t>(n);
  }
  // A failing close is reported too, as the data may not have been written.
  if (close(fd) != 0) return Errno(absl::StrCat("close ", path), errno);
  return absl::OkStatus();
}

// Removes what `settings` added: routes, then addresses.
void RemoveApplied(const Socket& v4, const Socket& v6, const std::string& name,
                   int index, int loopback_index, const WayOut& way4,
                   const WayOut& way6, const TunnelNetworkSettings& settings) {
  // Results are ignored, so one item that cannot be removed does not keep the rest in place;
  // routes go before addresses, the reverse of the order they were added.
  if (settings.ipv4_settings.has_value()) {
    for (const IPv4Route& route : settings.ipv4_settings->included_routes)
      (void)ChangeIPv4Route(v4, name, way4, route, false, false);
    for (const IPv4Route& route : settings.ipv4_settings->excluded_routes)
      (void)ChangeIPv4Route(v4, name, way4, route, true, false);
    (void)SetIPv4Addresses(v4, name, nullptr,
                           settings.ipv4_settings->addresses.size());
  }
  // Without an IPv6 socket nothing IPv6 is removed.
  if (settings.ipv6_settings.has_value() && v6.fd() >= 0) {
    const IPv6Settings& six = *settings.ipv6_settings;
    for (const IPv6Route& route : six.included_routes)
      (void)ChangeIPv6Route(v6, index, loopback_index, way6, route, false,
                            false);
    for (const IPv6Route& route : six.excluded_routes)
      (void)ChangeIPv6Route(v6, index, loopback_index, way6, route, true,
                            false);
    for (size_t i = 0; i < six.addresses.size(); ++i) {
      // The same prefix length the address was added with, or 128 when none was given.
      const int prefix = i < six.network_prefix_lengths.size()
                             ? six.network_prefix_lengths[i]
                             : 128;
      (void)ChangeIPv6Address(v6, index, six.addresses[i], prefix, false);
    }
  }
}

// Where `ip netns add` binds the namespaces it makes, by name.
constexpr char kNamedNetworkNamespaces[] = "/var/run/netns";

// The kernel driver behind interface `name` ("tun", "dummy", "veth", ...); ""
// when it does not say.
std::string DriverOf(const Socket& socket, const std::string& name) {
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  ifreq request = Request(name);
  request.ifr_data = reinterpret_cast<char*>(&info);
  if (ioctl(socket.fd(), SIOCETHTOOL, &request) != 0) return "";
  // The driver field is read with strnlen within its size, so a name that fills the whole field
  // still ends.
  return std::string(info.driver, strnlen(info.driver, sizeof(info.driver)));
}

// Whether the calling thread's network namespace is bound by name, as `ip
// netns add` makes them.
bool NetworkNamespaceIsNamed() {
  // /proc/net follows the process's first thread; the calling thread may
  // have a namespace of its own.
  struct stat own;
  // A bind mount of a namespace file shares its device and inode, so a match in the directory
  // means the namespace is named; any failure to stat or open counts as not named.
  if (stat("/proc/thread-self/ns/net", &own) != 0) return false;
  DIR* const names = opendir(kNamedNetworkNamespaces);
  if (names == nullptr) return false;
  bool named = false;
  while (const dirent* entry = readdir(names)) {
    struct stat bound;
    if (fstatat(dirfd(names), entry->d_name, &bound, 0) == 0 &&
        bound.st_dev == own.st_dev && bound.st_ino == own.st_ino) {
      named = true;
      break;
    }
  }
  closedir(names);
  return named;
}

}  // namespace

absl::Status ApplyTunnelSettingsToTunInterface(
    const std::string& interface_name, const TunnelNetworkSettings* previous,
    const TunnelNetworkSettings* settings, const std::string& resolv_conf) {
  // The name is checked first, as Request would otherwise cut a longer one.
  if (interface_name.empty() || interface_name.size() >= IFNAMSIZ)
    return absl::InvalidArgumentError(
        absl::StrCat("bad interface name: ", interface_name));
  const Socket v4(AF_INET);
  if (v4.fd() < 0) return Errno("socket", errno);
  // IPv6 may be off in the namespace; only settings that name it need it.
  const Socket v6(AF_INET6);
  const int index = static_cast<int>(if_nametoindex(interface_name.c_str()));
  // if_nametoindex sets errno when the interface does not exist.
  if (index == 0)
    return Errno(absl::StrCat("interface ", interface_name), errno);
  // 0 when there is no loopback; it serves only IPv6 reject routes.
  const int loopback_index = static_cast<int>(if_nametoindex("lo"));

  // Read once, before anything is removed, and shared by the removal of the old settings and the
  // adding of the new.
  const WayOut way4 = IPv4WayOut(interface_name);
  const WayOut way6 = IPv6WayOut(interface_name);
  // Previous settings are removed even when the new ones are null, so nothing of them stays
  // behind.
  if (previous != nullptr)
    RemoveApplied(v4, v6, interface_name, index, loopback_index, way4, way6,
                  *previous);
  if (settings == nullptr) {
    // With no settings the link goes down and the resolver file keeps only its heading line.
    if (absl::Status down = SetLinkUp(v4, interface_name, false); !down.ok())
      return down;
    return WriteResolvConf(resolv_conf, nullptr);
  }

  if (settings->mtu.has_value()) {
    ifreq request = Request(interface_name);
    request.ifr_mtu = *settings->mtu;
    if (ioctl(v4.fd(), SIOCSIFMTU, &request) != 0)
      return Errno(absl::StrCat("MTU ", *settings->mtu), errno);
  }
  // Routes through the device need it up first.
  if (absl::Status up = SetLinkUp(v4, interface_name, true); !up.ok())
    return up;
  if (settings->ipv4_settings.has_value()) {
    const IPv4Settings& four = *settings->ipv4_settings;
    // Starting from 0 removes nothing here; the earlier addresses were already removed in
    // RemoveApplied.
    if (absl::Status status = SetIPv4Addresses(v4, interface_name, &four, 0);
        !status.ok())
      return status;
    for (const IPv4Route& route : four.included_routes) {
      if (absl::Status status =
              ChangeIPv4Route(v4, interface_name, way4, route, false, true);
          !status.ok())
        return status;
    }
    for (const IPv4Route& route : four.excluded_routes) {
      if (absl::Status status =
              ChangeIPv4Route(v4, interface_name, way4, route, true, true);
          !status.ok())
        return status;
    }
  }
  if (settings->ipv6_settings.has_value()) {
    const IPv6Settings& six = *settings->ipv6_settings;
    // An IPv6 socket is needed only here, so settings without IPv6 work where IPv6 is off.
    if (v6.fd() < 0) return Errno("IPv6 socket", errno);
    // Addresses go before routes. Any failure returns at once and leaves what was added for the
    // next update to remove.
    for (size_t i = 0; i < six.addresses.size(); ++i) {
      const int prefix = i < six.network_prefix_lengths.size()
                             ? six.network_prefix_lengths[i]
                             : 128;
      if (absl::Status status =
              ChangeIPv6Address(v6, index, six.addresses[i], prefix, true);
          !status.ok())
        return status;
    }
    for (const IPv6Route& route : six.included_routes) {
      if (absl::Status status = ChangeIPv6Route(v6, index, loopback_index, way6,
                                                route, false, true);
          !status.ok())
        return status;
    }
    for (const IPv6Route& route : six.excluded_routes) {
      if (absl::Status status = ChangeIPv6Route(v6, index, loopback_index, way6,
                                                route, true, true);
          !status.ok())
        return status;
    }
  }
  // The resolver file is written last, only once every address and route is in place.
  return WriteResolvConf(resolv_conf, settings->dns_settings.has_value()
                                          ? &*settings->dns_settings
                                          : nullptr);
}

PacketTunnelProvider::SettingsApplier TunSettingsApplier(
    std::string interface_name, std::string resolv_conf) {
  // Held across the whole update as well, so that updates, which undo what the
  // one before put on the device, never interleave.
  struct State {
    base::Mutex mu;
    std::shared_ptr<const TunnelNetworkSettings> applied ABSL_GUARDED_BY(mu);
  };
  // Every copy of the returned function shares this state, so copies keep one record and one lock.
  auto state = std::make_shared<State>();
  return [state, interface_name = std::move(interface_name),
          resolv_conf = std::move(resolv_conf)](
             const TunnelNetworkSettings* settings) -> ErrorPtr {
    base::MutexLock lock(state->mu);
    const absl::Status status = ApplyTunnelSettingsToTunInterface(
        interface_name, state->applied.get(), settings, resolv_conf);
    // What failed half-way is removed with the next update as well.
    state->applied =
        settings != nullptr
            ? std::make_shared<const TunnelNetworkSettings>(*settings)
            : nullptr;
    // A failure becomes an Error in the POSIX domain with code EIO, and the status message as its
    // localized description.
    if (status.ok()) return nullptr;
    return Error::Create(std::string(kPosixErrorDomain), EIO,
                         {{std::string(kLocalizedDescriptionKey),
                           Value(std::string(status.message()))}});
  };
}

bool NetworkNamespaceIsPrivate() {
  // Private means the namespace has loopback and otherwise only dummy and tun interfaces, plus at
  // most one veth, and that only in a named namespace. An unreadable file, no socket, a malformed
  // line, or any other or unknown driver makes it not private.
  const std::optional<std::string> read =
      ReadProcFile("/proc/thread-self/net/dev");
  if (!read.has_value()) return false;
  const std::string& text = *read;
  const Socket probe(AF_INET);
  if (probe.fd() < 0) return false;
  // Two header lines, then "  name: counters..." per interface.
  size_t line_start = 0;
  int line = 0;
  bool loopback = false;
  int veths = 0;
  while (line_start < text.size()) {
    size_t end = text.find('\n', line_start);
    // The last line may lack a newline.
    if (end == std::string::npos) end = text.size();
    if (line++ >= 2) {
      const size_t colon = text.find(':', line_start);
      // A colon past this line's end means the line is malformed, which counts as not private.
      if (colon == std::string::npos || colon > end) return false;
      size_t name_start = line_start;
      while (name_start < colon && text[name_start] == ' ') ++name_start;
      // Names are right-aligned behind spaces, which are trimmed before the colon.
      const std::string name = text.substr(name_start, colon - name_start);
      if (name == "lo") {
        loopback = true;
      } else {
        const std::string driver = DriverOf(probe, name);
        if (driver == "veth") {
          ++veths;
        } else if (driver != "dummy" && driver != "tun") {
          return false;
        }
      }
    }
    // After the last newline line_start passes text.size() and the loop ends.
    line_start = end + 1;
  }
  // With lo, tun0 and one veth the namespace is private only when it is bound under
  // /var/run/netns; with two veths it never is.
  return loopback && (veths == 0 || (veths == 1 && NetworkNamespaceIsNamed()));
}

}  // namespace platform
