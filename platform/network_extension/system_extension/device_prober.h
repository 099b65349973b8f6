#ifndef PLATFORM_NETWORK_EXTENSION_SYSTEM_EXTENSION_DEVICE_PROBER_H_
#define PLATFORM_NETWORK_EXTENSION_SYSTEM_EXTENSION_DEVICE_PROBER_H_

#include <string>

#include "absl/time/time.h"
#include "platform/network_extension/in_memory_packet_flow.h"

namespace platform {

// Where a probe goes inside the tunnel: a documentation address, which only
// the tunnel's far end can answer.
inline constexpr char kProbeDestination[] = "198.51.100.7";
inline constexpr uint16_t kProbeUdpPort = 7;

// Plays the device on a flow in memory: sends `count` ICMP echo requests and
// then one UDP datagram from `source` (the tunnel's IPv4 address) to
// kProbeDestination, one at a time, each waiting at most `wait` for its answer,
// and reports one line per answer or loss and a last line of totals:
//
//   echo reply from 198.51.100.7: seq=1 bytes=64 time=0.412 ms
//   udp reply from 198.51.100.7:7: 32 bytes time=0.250 ms
//   sent 4 packets (288 bytes), received 4 packets (288 bytes)
//
// The flow's written packets are taken; nothing else may read them meanwhile.
std::string ProbeInMemoryFlow(InMemoryPacketFlow& flow,
                              const std::string& source, int count,
                              absl::Duration wait);

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_SYSTEM_EXTENSION_DEVICE_PROBER_H_
