#ifndef PLATFORM_NETWORK_EXTENSION_SYSTEM_EXTENSION_DEVICE_PROBER_H_
#define PLATFORM_NETWORK_EXTENSION_SYSTEM_EXTENSION_DEVICE_PROBER_H_

#include <string>

#include "absl/time/time.h"
#include "platform/network_extension/in_memory_packet_flow.h"

namespace platform {

// Where a probe goes inside the tunnel: a public address (documentation and
// private ones are routed around the tunnel), which the fake service's egress
// answers as any other.
inline constexpr char kProbeDestination[] = "9.9.9.9";
inline constexpr uint16_t kProbeUdpPort = 7;

// Plays the device on a flow in memory: sends `count` ICMP echo requests and
// then one UDP datagram from `source` (the tunnel's IPv4 address) to
// kProbeDestination, one at a time, each waiting at most `wait` for its answer,
// and reports one line per answer or loss and a last line of totals:
//
//   echo reply from 9.9.9.9: seq=1 bytes=64 time=0.412 ms
//   udp reply from 9.9.9.9:7: 32 bytes time=0.250 ms
//   sent 4 packets (288 bytes), received 4 packets (288 bytes)
//
// The flow's written packets are taken; nothing else may read them meanwhile.
std::string ProbeInMemoryFlow(InMemoryPacketFlow& flow,
                              const std::string& source, int count,
                              absl::Duration wait);

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_SYSTEM_EXTENSION_DEVICE_PROBER_H_
