// The settings applied to a real TUN device, inside a network namespace that
// the test thread makes for itself and that ends with it. Skipped where the
// machine offers no /dev/net/tun or no namespaces (not root, say).

#include "platform/network_extension/tun_interface.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "platform/network_extension/tun_packet_flow.h"
#include "testing/file_contents.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

using ::vt_testing::ReadFile;

// Runs `body` on a thread of its own inside a fresh network namespace with a
// TUN device; false when the machine does not allow that.
bool InTunNamespace(const std::function<void(TunPacketFlow& flow)>& body) {
  bool ran = false;
  std::thread thread([&] {
    // unshare moves only the calling thread, so the new namespace lives and ends with this thread
    // while the test's main thread stays where it was; without the privilege it fails and `ran`
    // stays false.
    if (unshare(CLONE_NEWNET) != 0) return;
    // A namespace just made holds only its loopback interface, which counts as private.
    EXPECT_TRUE(NetworkNamespaceIsPrivate());
    absl::StatusOr<std::shared_ptr<TunPacketFlow>> flow =
        TunPacketFlow::Open("vttest0");
    if (!flow.ok()) return;
    // `ran` is set only once both the namespace and the device exist, so a false result means skip
    // rather than failure; join makes the write visible to the caller.
    ran = true;
    body(**flow);
  });
  thread.join();
  return ran;
}

// Reads one IPv4 address of interface `name` with `request_code` (SIOCGIFADDR or SIOCGIFNETMASK
// here) and returns it dotted, or an empty string when the ioctl fails, as it does for a device
// with no address; the socket only serves as a handle for the ioctl.
std::string Address(const std::string& name, unsigned long request_code) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  // Copying at most IFNAMSIZ - 1 bytes leaves the zeroed last byte as the terminator.
  strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  std::string text;
  if (ioctl(fd, request_code, &request) == 0) {
    sockaddr_in in{};
    memcpy(&in, &request.ifr_addr, sizeof(in));
    char buffer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in.sin_addr, buffer, sizeof(buffer));
    text = buffer;
  }
  close(fd);
  return text;
}

// -1 when the ioctl fails, for instance on an unknown device.
int Mtu(const std::string& name) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  const int mtu = ioctl(fd, SIOCGIFMTU, &request) == 0 ? request.ifr_mtu : -1;
  close(fd);
  return mtu;
}

// "destination/mask flags" of each IPv4 route of the namespace's main table.
std::string IPv4Routes() {
  // /proc/thread-self shows the calling thread's namespace, the one InTunNamespace moved this
  // thread into.
  std::istringstream lines(ReadFile("/proc/thread-self/net/route"));
  std::string line;
  std::getline(lines, line);  // header
  std::string routes;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, destination, gateway, flags, refs, use, metric, mask;
    fields >> device >> destination >> gateway >> flags >> refs >> use >>
        metric >> mask;
    auto dotted = [](const std::string& hex) {
      in_addr address{};
      // The file prints each address as the hex of its in-memory 32-bit value, so storing the
      // number back unchanged restores it: on a little-endian machine "000200C0" is 0x000200C0,
      // whose bytes c0 00 02 00 read as 192.0.2.0.
      address.s_addr = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
      return std::string(inet_ntoa(address));
    };
    // Routes whose flags have bit 0x0200 set are printed as " reject" in place of their device.
    const bool reject = (std::stoul(flags, nullptr, 16) & 0x0200) != 0;
    absl::StrAppend(&routes, dotted(destination), "/", dotted(mask),
                    reject ? " reject" : absl::StrCat(" ", device), "\n");
  }
  return routes;
}

TunnelNetworkSettings Settings() {
  TunnelNetworkSettings settings;
  settings.tunnel_remote_address = "127.0.0.1";
  IPv4Settings four;
  four.addresses = {"10.2.0.7"};
  four.subnet_masks = {"255.255.255.255"};
  four.included_routes = {IPv4Route::Default()};
  four.excluded_routes = {IPv4Route{"192.0.2.0", "255.255.255.0"}};
  settings.ipv4_settings = four;
  IPv6Settings six;
  six.addresses = {"fd00:2::7"};
  six.network_prefix_lengths = {128};
  six.included_routes = {IPv6Route::Default()};
  settings.ipv6_settings = six;
  DNSSettings dns;
  dns.servers = {"10.2.0.1", "fd00:2::1"};
  settings.dns_settings = dns;
  settings.mtu = 1380;
  return settings;
}

TEST(TunInterfaceTest, AppliesReplacesAndRemovesSettings) {
  vt_testing::ScopedTempDir dir;
  const std::string resolv = dir.path() + "/resolv.conf";
  const bool ran = InTunNamespace([&](TunPacketFlow& flow) {
    const std::string name = flow.interface_name();
    EXPECT_TRUE(NetworkNamespaceIsPrivate());  // TUN devices lead nowhere else
    PacketTunnelProvider::SettingsApplier apply =
        TunSettingsApplier(name, resolv);
    const TunnelNetworkSettings first = Settings();
    // The applier reports success with a null result.
    ASSERT_EQ(apply(&first), nullptr);
    EXPECT_EQ(Address(name, SIOCGIFADDR), "10.2.0.7");
    EXPECT_EQ(Address(name, SIOCGIFNETMASK), "255.255.255.255");
    EXPECT_EQ(Mtu(name), 1380);
    EXPECT_EQ(IPv4Routes(),
              "0.0.0.0/0.0.0.0 vttest0\n192.0.2.0/255.255.255.0 reject\n");
    // /proc/net/if_inet6 lists the address as 32 hexadecimal digits.
    EXPECT_NE(ReadFile("/proc/thread-self/net/if_inet6")
                  .find("fd000002000000000000000000000007"),
              std::string::npos);
    // The searched text is the IPv6 default route: zero destination and zero source, both with
    // prefix length 0, a zero next hop, and metric 1.
    EXPECT_NE(ReadFile("/proc/thread-self/net/ipv6_route")
                  .find("00000000000000000000000000000000 00 "
                        "00000000000000000000000000000000 00 "
                        "00000000000000000000000000000000 00000001"),
              std::string::npos);
    // The resolver file is a header line followed by one nameserver line per server, in the
    // settings' order.
    EXPECT_EQ(ReadFile(resolv),
              "# written by the packet tunnel\nnameserver 10.2.0.1\n"
              "nameserver fd00:2::1\n");

    // A new session's settings replace the old ones altogether.
    TunnelNetworkSettings second = Settings();
    // Only the IPv4 part, the DNS servers and the MTU change; the IPv6 settings stay as they were
    // in the first settings.
    second.ipv4_settings->addresses = {"10.3.0.9"};
    second.ipv4_settings->subnet_masks = {"255.255.0.0"};
    second.ipv4_settings->included_routes = {
        IPv4Route{"198.51.100.0", "255.255.255.0"}};
    second.ipv4_settings->excluded_routes = {};
    second.dns_settings->servers = {"10.3.0.1"};
    second.mtu = 1280;
    ASSERT_EQ(apply(&second), nullptr);
    EXPECT_EQ(Address(name, SIOCGIFADDR), "10.3.0.9");
    EXPECT_EQ(Mtu(name), 1280);
    EXPECT_EQ(IPv4Routes(),
              "10.3.0.0/255.255.0.0 vttest0\n"
              "198.51.100.0/255.255.255.0 vttest0\n");
    EXPECT_EQ(ReadFile(resolv),
              "# written by the packet tunnel\nnameserver 10.3.0.1\n");

    // Removal: no address, no route, no server.
    ASSERT_EQ(apply(nullptr), nullptr);
    EXPECT_EQ(Address(name, SIOCGIFADDR), "");
    EXPECT_EQ(IPv4Routes(), "");
    EXPECT_EQ(ReadFile("/proc/thread-self/net/if_inet6")
                  .find("fd000002000000000000000000000007"),
              std::string::npos);
    // Removal keeps the resolver file itself, down to its header line.
    EXPECT_EQ(ReadFile(resolv), "# written by the packet tunnel\n");
  });
  // The skip is decided after the thread has ended, since GTEST_SKIP inside the lambda would only
  // leave the lambda.
  if (!ran) GTEST_SKIP() << "no TUN device in a private namespace here";
}

TEST(TunInterfaceTest, ExcludedRoutesTakeTheWayOutAroundTheTunnel) {
  const bool ran = InTunNamespace([&](TunPacketFlow& flow) {
    // An uplink with its default route, as the namespace had it before the
    // tunnel.
    absl::StatusOr<std::shared_ptr<TunPacketFlow>> uplink =
        TunPacketFlow::Open("vtup0");
    ASSERT_TRUE(uplink.ok()) << uplink.status();
    TunnelNetworkSettings own;
    IPv4Settings four;
    four.addresses = {"203.0.113.2"};
    four.subnet_masks = {"255.255.255.0"};
    own.ipv4_settings = four;
    // The empty resolver path means nothing is written for the uplink's settings.
    ASSERT_TRUE(
        ApplyTunnelSettingsToTunInterface("vtup0", nullptr, &own, "").ok());
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    rtentry entry{};
    sockaddr_in any{};
    any.sin_family = AF_INET;
    sockaddr_in gateway = any;
    inet_pton(AF_INET, "203.0.113.1", &gateway.sin_addr);
    memcpy(&entry.rt_dst, &any, sizeof(any));
    memcpy(&entry.rt_genmask, &any, sizeof(any));
    memcpy(&entry.rt_gateway, &gateway, sizeof(gateway));
    entry.rt_flags = RTF_UP | RTF_GATEWAY;
    entry.rt_metric = 101;
    char device[] = "vtup0";
    entry.rt_dev = device;
    ASSERT_EQ(ioctl(fd, SIOCADDRT, &entry), 0) << strerror(errno);
    close(fd);

    TunnelNetworkSettings settings = Settings();
    // Only the IPv4 part is applied here.
    settings.ipv6_settings.reset();
    PacketTunnelProvider::SettingsApplier apply =
        TunSettingsApplier(flow.interface_name(), "");
    ASSERT_EQ(apply(&settings), nullptr);
    const std::string routes = IPv4Routes();
    EXPECT_NE(routes.find("0.0.0.0/0.0.0.0 vttest0\n"), std::string::npos)
        << routes;
    // With another interface's default route present, the excluded route leaves through vtup0
    // instead of being rejected.
    EXPECT_NE(routes.find("192.0.2.0/255.255.255.0 vtup0\n"), std::string::npos)
        << routes;
    EXPECT_EQ(routes.find("reject"), std::string::npos) << routes;
    // Taken away again with the settings; the uplink's own routes stay.
    ASSERT_EQ(apply(nullptr), nullptr);
    // Only the uplink's own default route and its /24 subnet route remain; the tunnel's default
    // route and the excluded route are gone.
    EXPECT_EQ(IPv4Routes(),
              "0.0.0.0/0.0.0.0 vtup0\n203.0.113.0/255.255.255.0 vtup0\n");
  });
  if (!ran) GTEST_SKIP() << "no TUN device in a private namespace here";
}

// Each case breaks one field of otherwise valid settings, and the returned status must name the
// offending text exactly.
TEST(TunInterfaceTest, RefusesBadSettingsWithTheirText) {
  struct Case {
    const char* name;
    std::function<void(TunnelNetworkSettings&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"address",
       [](TunnelNetworkSettings& s) {
         s.ipv4_settings->addresses = {"10.2.0"};
       },
       "bad IPv4 address: 10.2.0"},
      {"route",
       [](TunnelNetworkSettings& s) {
         // A three-part mask is refused, and the message shows the route as destination/mask.
         s.ipv4_settings->included_routes = {IPv4Route{"10.0.0.0", "255.0.0"}};
       },
       "bad IPv4 route: 10.0.0.0/255.0.0"},
      {"dns",
       [](TunnelNetworkSettings& s) {
         s.dns_settings->servers = {"resolver.example"};
       },
       "bad DNS server: resolver.example"},
  };
  vt_testing::ScopedTempDir dir;
  const bool ran = InTunNamespace([&](TunPacketFlow& flow) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TunnelNetworkSettings settings = Settings();
      c.change(settings);
      const absl::Status status = ApplyTunnelSettingsToTunInterface(
          flow.interface_name(), nullptr, &settings, dir.path() + "/resolv");
      EXPECT_EQ(status.message(), c.message);
    }
    // No device of that name exists in this namespace, so even taking settings away (null
    // settings) fails.
    const absl::Status missing =
        ApplyTunnelSettingsToTunInterface("vtnone0", nullptr, nullptr, "");
    EXPECT_FALSE(missing.ok());
  });
  if (!ran) GTEST_SKIP() << "no TUN device in a private namespace here";
}

TEST(TunInterfaceTest, TheMachinesOwnNamespaceIsNotTheTunnels) {
  // The test runs where the machine's interfaces are, unless a namespace of
  // loopback alone was made for it.
  const std::string devices = ReadFile("/proc/thread-self/net/dev");
  // Any "eth" or "en" anywhere in the device list is taken as a sign of a real interface.
  if (devices.find("eth") == std::string::npos &&
      devices.find("en") == std::string::npos) {
    GTEST_SKIP() << "no real interface here";
  }
  EXPECT_FALSE(NetworkNamespaceIsPrivate());
}

// A run's namespaces are joined by a veth: the one `ip netns add` made by
// name for the tunnel may hold it, an unnamed one (a container's, say) may
// not, nor may a named one with two.
TEST(TunInterfaceTest, ANamespaceARunNamedMayHoldOneVeth) {
  // The exit code the child returns when the machine refuses a setup step; the test turns it into
  // a skip.
  constexpr int kRefused = 77;
  // The body runs in a child process; the test reads the child's exit code and what it wrote to
  // `report`.
  const vt_testing::ChildResult result = vt_testing::RunInChild([](int report) {
    // Mounts of a private mount namespace go with the child: the names
    // below live on a scratch /run, as does the peer namespace.
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "size=1m") != 0 ||
        mkdir("/run/netns", 0755) != 0 ||
        system("ip netns add vtpeer >/dev/null 2>&1") != 0 ||
        system("ip link add vtv0 type veth peer name vtv1 netns vtpeer "
               ">/dev/null 2>&1") != 0)
      return kRefused;
    // Writes one line, such as "named=1", with 1 when the child's namespace counts as private and
    // 0 when it does not.
    auto tell = [&](const char* what) {
      const std::string line =
          absl::StrCat(what, "=", NetworkNamespaceIsPrivate(), "\n");
      (void)!write(report, line.data(), line.size());
    };
    // Here the namespace holds loopback and one veth but has no name under /run/netns, so 0 is
    // expected.
    tell("unnamed");
    // An empty file under /run/netns with the namespace bind-mounted onto it is what gives the
    // namespace a name, the same shape `ip netns add` makes.
    const int marker =
        open("/run/netns/vtself", O_CREAT | O_RDONLY | O_CLOEXEC, 0644);
    if (marker < 0) return kRefused;
    close(marker);
    if (mount("/proc/thread-self/ns/net", "/run/netns/vtself", nullptr, MS_BIND,
              nullptr) != 0)
      return kRefused;
    // Named, with one veth: 1 is expected.
    tell("named");
    // A second veth pair into the peer namespace, after which 0 is expected.
    if (system("ip link add vtv2 type veth peer name vtv3 netns vtpeer "
               ">/dev/null 2>&1") != 0)
      return kRefused;
    tell("two veths");
    return 0;
  });
  if (result.exit_code == kRefused)
    GTEST_SKIP() << "no private mount and network namespaces, or no ip tool";
  ASSERT_EQ(result.exit_code, 0);
  // The three lines arrive in the order the child wrote them.
  EXPECT_EQ(result.report, "unnamed=0\nnamed=1\ntwo veths=0\n");
}

}  // namespace
}  // namespace platform
