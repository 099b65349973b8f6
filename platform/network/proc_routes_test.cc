/*
 * Checks the route parsers against fixed tables that mix usable defaults with rows each filter
 * must drop. It also checks the path built from their results and interface classification over a
 * temporary sysfs-like tree made per test.
 */
#include "platform/network/proc_routes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// IPv4 expectations: wlan0 (600) and eth0 (100) swap places by metric, and tun0 stays with no
// gateway. The eth0 subnet route, eth1 (no up flag), eth2 (reject flag), lo and the two-field
// garbage line drop out.
constexpr char kIpv4Table[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\t"
    "Window\tIRTT\n"
    "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    // Down, reject and loopback defaults do not count.
    "eth1\t00000000\t020200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
    "eth2\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n"
    "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
    // A point-to-point default without a gateway.
    "tun0\t00000000\t00000000\t0001\t0\t0\t900\t00000000\t0\t0\t0\n"
    "garbage line\n";

// Three IPv6 rows: a non-default route with a nonzero destination and prefix, the eth0 default
// with a next hop, and a lo default whose flags carry the reject bit.
constexpr char kIpv6Table[] =
    "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000001 00000000 00000001     "
    "eth0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     "
    "eth0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200      "
    " lo\n";

TEST(ProcRoutesTest, Ipv4DefaultRoutesByMetric) {
  EXPECT_THAT(ParseIpv4DefaultRoutes(kIpv4Table),
              ElementsAre(DefaultRoute{"eth0", "192.0.2.1", 100},
                          DefaultRoute{"wlan0", "192.168.1.1", 600},
                          DefaultRoute{"tun0", "", 900}));
  // Empty text gives no routes rather than an error.
  EXPECT_THAT(ParseIpv4DefaultRoutes(""), IsEmpty());
}

TEST(ProcRoutesTest, Ipv6DefaultRoutesLeaveOutTheLoopbackRejectRoute) {
  // Only the eth0 default survives, with the hex metric 00000400.
  EXPECT_THAT(ParseIpv6DefaultRoutes(kIpv6Table),
              ElementsAre(DefaultRoute{"eth0", "fd00::1", 0x400}));
}

TEST(ProcRoutesTest, PathFromRoutes) {
  auto describe = [](const std::string& name) {
    return PathInterface{
        .index = 7, .name = name, .type = InterfaceType::kWired};
  };
  // Interfaces come in IPv4 metric order, eth0, wlan0, tun0, each typed kWired by the stub
  // describe.
  const NetworkPath both =
      PathFromDefaultRoutes(ParseIpv4DefaultRoutes(kIpv4Table),
                            ParseIpv6DefaultRoutes(kIpv6Table), describe);
  EXPECT_EQ(both.status, PathStatus::kSatisfied);
  EXPECT_TRUE(both.has_ipv4);
  EXPECT_TRUE(both.has_ipv6);
  ASSERT_EQ(both.interfaces.size(), 3u);  // eth0 once, though in both tables
  EXPECT_EQ(both.interfaces[0].name, "eth0");
  // IPv4 gateways in metric order come before the IPv6 one; tun0 contributes none.
  EXPECT_THAT(both.gateways,
              ElementsAre(PathEndpoint::Address("192.0.2.1", 0),
                          PathEndpoint::Address("192.168.1.1", 0),
                          PathEndpoint::Address("fd00::1", 0)));
  EXPECT_EQ(both.description(),
            "satisfied (interfaces: eth0 (wired), wlan0 (wired), tun0 "
            "(wired); ipv4, ipv6)");

  // An IPv6 default alone is enough for kSatisfied.
  const NetworkPath v6_only =
      PathFromDefaultRoutes({}, ParseIpv6DefaultRoutes(kIpv6Table), describe);
  EXPECT_EQ(v6_only.status, PathStatus::kSatisfied);
  EXPECT_FALSE(v6_only.has_ipv4);

  const NetworkPath none = PathFromDefaultRoutes({}, {}, describe);
  EXPECT_EQ(none.status, PathStatus::kUnsatisfied);
  EXPECT_EQ(none.description(), "unsatisfied (no interfaces)");
}

class SysfsTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's, giving each test its own root, which TearDown removes.
  void SetUp() override {
    char name[] = "/tmp/sysfs_net_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
  }
  void TearDown() override {
    ASSERT_EQ(std::system(("rm -rf " + root_).c_str()), 0);
  }

  // Builds the per-interface files the classifier reads: type, uevent and optionally a wireless
  // folder.
  void AddInterface(const std::string& name, const std::string& type,
                    const std::string& uevent, bool wireless_dir = false) {
    const std::string dir = root_ + "/" + name;
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::ofstream(dir + "/type") << type << "\n";
    std::ofstream(dir + "/uevent") << uevent;
    if (wireless_dir) {
      ASSERT_EQ(mkdir((dir + "/wireless").c_str(), 0700), 0);
    }
  }

  std::string root_;
};

TEST_F(SysfsTest, InterfaceTypes) {
  AddInterface("lo", "772", "INTERFACE=lo\n");
  AddInterface("eth0", "1", "INTERFACE=eth0\nIFINDEX=4\n");
  // wlan0 shares eth0's hardware type 1, so only its DEVTYPE line makes it Wi-Fi.
  AddInterface("wlan0", "1", "DEVTYPE=wlan\nINTERFACE=wlan0\n");
  // wlp1 has no DEVTYPE line and is Wi-Fi only through its wireless folder.
  AddInterface("wlp1", "1", "INTERFACE=wlp1\n", /*wireless_dir=*/true);
  AddInterface("wwan0", "1", "DEVTYPE=wwan\nINTERFACE=wwan0\n");
  // tun0's hardware type is not 1 and its DEVTYPE is neither wlan nor wwan, so it is kOther.
  AddInterface("tun0", "65534", "DEVTYPE=tun\n");
  const struct {
    const char* name;
    InterfaceType type;
  } cases[] = {
      {"lo", InterfaceType::kLoopback},    {"eth0", InterfaceType::kWired},
      {"wlan0", InterfaceType::kWifi},     {"wlp1", InterfaceType::kWifi},
      {"wwan0", InterfaceType::kCellular}, {"tun0", InterfaceType::kOther},
      {"missing", InterfaceType::kOther},
  };
  // "missing" has no directory at all and must still come out as kOther.
  for (const auto& c : cases) {
    EXPECT_EQ(InterfaceTypeFromSysfs(root_, c.name), c.type) << c.name;
  }
}

}  // namespace
}  // namespace platform
