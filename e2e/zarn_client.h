#ifndef E2E_ZARN_CLIENT_H_
#define E2E_ZARN_CLIENT_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "iPhone/Shared/Zarn/Classes/SUBSZarnDesktopOAuthWrapper.h"
#include "iPhone/Shared/Zarn/Classes/ZarnService.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/fake_zarn_provider.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/network/fake_path_source.h"
#include "platform/network/path_source.h"
#include "platform/network_extension/in_memory_packet_flow.h"
#include "testing/fake_service/fake_service.h"

namespace privacy::tundra::e2e {

// A safety net against a hung test, never a timing check.
inline constexpr absl::Duration kSafetyLimit = absl::Seconds(30);

struct ZarnClientOptions {
  // The platform data path (true) or the portable one over packet pipes.
  bool use_objc_datapath = true;
  // Start options added to those that point the client at the fake service
  // (reconnector times, the rekey duration, ...).
  platform::Value::Dictionary start_options;
};

// The device's side of an end-to-end run: the VPN service object
// (ZarnService) with its real adapters (the libcurl HTTP fetcher, the
// dispatch timers, the desktop OAuth token source with an in-memory keychain,
// the path monitor on a fake path source) and a provider that opens real UDP
// sessions and hands out an in-memory packet flow, pointed at a FakeService.
// The test plays the device on the flow and the network on the path source;
// the service's delegate calls are recorded as text:
//   "didStart", "connecting", "didConnect", "didDisconnect <reason code>",
//   "waitingToReconnect <seconds>", "didStop" or "didStop <code>".
//
// The main queue runs on a thread of the client's own. Timers run on the
// dispatch clock that is the default when the client is made.
class ZarnClient {
 public:
  // Where the device's packets come from: the tunnel address the fake
  // service hands out.
  static constexpr char kDeviceAddress[] = "10.2.0.7";
  static constexpr char kRemoteAddress[] = "192.0.2.7";

  ZarnClient(const fakes::FakeService& service, ZarnClientOptions options = {});
  // Stops a running service first.
  ~ZarnClient();
  ZarnClient(const ZarnClient&) = delete;
  ZarnClient& operator=(const ZarnClient&) = delete;

  void Start();
  // Stops the service and waits for the delegate to hear it; false when that
  // did not happen within the safety limit.
  bool Stop();

  // The delegate calls so far, and waits for the `occurrence`-th (from 1)
  // call that starts with `prefix`.
  std::vector<std::string> events() const;
  int CountEvents(absl::string_view prefix) const;
  bool WaitForEvent(absl::string_view prefix, int occurrence = 1,
                    absl::Duration limit = kSafetyLimit) const;
  // The error of the last stop the delegate heard.
  platform::ErrorPtr stop_error() const;

  // The device sends `packet` into the tunnel, without waiting.
  void Send(const std::string& packet);
  // The ICMP echo request that Ping sends.
  static std::string PingRequest(uint16_t sequence);
  // The device sends `packet` and returns the first packet that the tunnel
  // delivers and `is_answer` accepts; nothing when none came within `limit`.
  // Like a real device it sends again while no answer came (every 200 ms):
  // a connection that is being replaced loses what it read.
  std::optional<std::string> Exchange(
      const std::string& packet,
      const std::function<bool(absl::string_view)>& is_answer,
      absl::Duration limit = kSafetyLimit);
  // One ICMP echo round trip, and one UDP echo round trip, through the
  // tunnel.
  bool Ping(uint16_t sequence);
  bool UdpEcho(const std::string& payload);

  // The network as the device sees it.
  void SetPath(platform::NetworkPath path);

  ZarnService& service() { return *service_; }
  platform::InMemoryPacketFlow& flow() { return *flow_; }
  testing::FakeZarnProvider& provider() { return *provider_; }

 private:
  class Delegate;

  // Answers the reads that connections no longer running left on the flow,
  // so that the next packet reaches the connection that reads now.
  void FlushStaleReads();

  std::shared_ptr<platform::FakePathSource> path_source_;
  platform::ScopedDefaultPathSource default_path_source_;
  std::shared_ptr<platform::InMemoryPacketFlow> flow_;
  std::shared_ptr<testing::FakeZarnProvider> provider_;
  std::shared_ptr<SUBSZarnDesktopOAuthWrapper> oauth_;
  std::shared_ptr<Delegate> delegate_;
  std::shared_ptr<ZarnService> service_;
  std::thread main_queue_;
  uint16_t next_udp_port_ = 40000;
};

}  // namespace privacy::tundra::e2e

#endif  // E2E_ZARN_CLIENT_H_
