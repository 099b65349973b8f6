/*
 * Runs a ZarnService in this process as the extension host would, against the fake service: a fake
 * network path source, an in-memory packet flow behind a fake provider, and an OAuth wrapper
 * pointed at the fake identity provider. The constructor builds these, creates the service from
 * merged start options and runs the main queue on a thread of its own. The nested Delegate turns
 * each delegate call into a string that callers count and wait on. Send, Exchange, Ping and
 * UdpEcho push packets outbound into the flow and scan what the service writes back, resending
 * until a matching answer comes or time runs out.
 */
#include "e2e/zarn_client.h"

#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "iPhone/Shared/Zarn/Classes/ZarnHttpFetcher.h"
#include "platform/dispatch/main_queue.h"
#include "platform/network_extension/packet.h"
#include "platform/security/in_memory_keychain.h"
#include "privacy/net/tundra/desktop/local_secure_storage_mac.h"
#include "privacy/net/tundra/tundra_clock.h"
#include "testing/fake_service/ip_packets.h"

namespace privacy::tundra::e2e {
namespace {

// How long the device waits for an answer before it sends again.
constexpr absl::Duration kResendInterval = absl::Milliseconds(200);

// Copies the bytes and tags the packet with the family that ProtocolFamilyOfIpPacket reads from
// them.
platform::Packet ToPlatformPacket(const std::string& bytes) {
  platform::Data data = platform::Data::Copy(bytes);
  const uint8_t family = platform::ProtocolFamilyOfIpPacket(data);
  return platform::Packet(std::move(data), family);
}

}  // namespace

// Records the service's delegate calls, which come on the main queue.
class ZarnClient::Delegate : public ZarnServiceDelegate {
 public:
  void ZarnServiceDidStart(ZarnService*) override { Record("didStart"); }
  void ZarnServiceConnecting(ZarnService*) override { Record("connecting"); }
  // The error is stored before Record notifies, so a waiter woken by the didStop event already
  // finds stop_error set.
  void ZarnServiceDidStopWithError(ZarnService*,
                                   platform::ErrorPtr error) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_error_ = error;
    }
    // A clean stop records "didStop" and a failed one "didStop <code>". Both share the prefix, so
    // Count("didStop") counts every stop.
    Record(error == nullptr ? "didStop"
                            : absl::StrCat("didStop ", error->code()));
  }
  void ZarnServiceDidConnectWithStatus(
      ZarnService*, std::shared_ptr<const ZarnConnectionStatus>) override {
    Record("didConnect");
  }
  void ZarnServiceDidDisconnect(
      ZarnService*,
      std::shared_ptr<const ZarnDisconnectionStatus> status) override {
    // A disconnect without a reason is recorded as "didDisconnect 0".
    const platform::ErrorPtr& reason = status->disconnectionReason();
    Record(
        absl::StrCat("didDisconnect ", reason == nullptr ? 0 : reason->code()));
  }
  void ZarnServiceWaitingToReconnect(
      ZarnService*,
      std::shared_ptr<const ZarnReconnectStatus> status) override {
    Record(absl::StrCat("waitingToReconnect ", status->retryInterval()));
  }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  int Count(absl::string_view prefix) const {
    std::lock_guard<std::mutex> lock(mu_);
    return CountLocked(prefix);
  }
  // The occurrence is a total since construction, not since this call: after two stops,
  // WaitFor("didStop", 3, limit) waits for a third. Returns false once the limit passes.
  bool WaitFor(absl::string_view prefix, int occurrence,
               absl::Duration limit) const {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, absl::ToChronoNanoseconds(limit),
                             [&] { return CountLocked(prefix) >= occurrence; });
  }
  platform::ErrorPtr stop_error() const {
    std::lock_guard<std::mutex> lock(mu_);
    return stop_error_;
  }

 private:
  void Record(std::string event) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  // The caller holds mu_. Matching is by prefix, so "didStop" matches both "didStop" and "didStop
  // 5".
  int CountLocked(absl::string_view prefix) const {
    int count = 0;
    for (const std::string& event : events_) {
      if (absl::StartsWith(event, prefix)) ++count;
    }
    return count;
  }

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
  platform::ErrorPtr stop_error_;
};

ZarnClient::ZarnClient(const fakes::FakeService& service,
                       ZarnClientOptions options)
    : path_source_(std::make_shared<platform::FakePathSource>()),
      default_path_source_(path_source_),
      flow_(platform::InMemoryPacketFlow::Create()),
      provider_(std::make_shared<testing::FakeZarnProvider>(flow_)),
      delegate_(std::make_shared<Delegate>()) {
  // The path is satisfied before the service exists, so its first look at the network finds Wi-Fi.
  path_source_->SetPath(
      platform::SatisfiedPath(platform::InterfaceType::kWifi, true, true));

  platform::Value::Dictionary start_options;
  for (const auto& [name, value] : service.ClientStartOptions()) {
    start_options[name] = platform::Value(value);
  }
  start_options["forvikHostnameSuffix"] = platform::Value(
      platform::Value::Array{fakes::FakeService::forvik_hostname_suffix()});
  start_options["useObjCDatapath"] = platform::Value(options.use_objc_datapath);
  // The caller's options come last and replace any key set above, including useObjCDatapath.
  for (auto& [name, value] : options.start_options) {
    start_options[name] = std::move(value);
  }

  // The token source the extension host would hand over, pointed at the fake
  // identity provider instead of the built-in one.
  oauth_ = std::make_shared<SUBSZarnDesktopOAuthWrapper>(
      std::make_unique<ZarnHttpFetcher>(),
      std::make_unique<desktop::LocalSecureStorageMac>(
          std::make_shared<platform::InMemoryKeychain>()),
      std::make_unique<RealClock>(), service.identity_provider_url());
  oauth_->setRefreshToken(service.options().refresh_token);

  service_ = ZarnService::Create(start_options, oauth_, provider_, provider_);
  service_->setDelegate(delegate_);
  // The queue runs until the destructor stops it; Stop relies on it running to hear didStop.
  main_queue_ = std::thread([] { platform::Queue::Main()->Run(); });
}

ZarnClient::~ZarnClient() {
  // Stop waits for didStop from the main queue, so it must run before that queue is stopped.
  if (service_->isRunning()) Stop();
  platform::Queue::Main()->Stop();
  main_queue_.join();
  // Tasks the service queued for the main queue after it stopped.
  platform::Queue::Main()->Drain();
}

void ZarnClient::Start() { service_->start(); }

bool ZarnClient::Stop() {
  // The current count is taken first so the wait is for a new stop, not an earlier one. Returns
  // false if none arrives within kSafetyLimit.
  const int stops = delegate_->Count("didStop");
  service_->stop();
  return delegate_->WaitFor("didStop", stops + 1, kSafetyLimit);
}

std::vector<std::string> ZarnClient::events() const {
  return delegate_->events();
}

int ZarnClient::CountEvents(absl::string_view prefix) const {
  return delegate_->Count(prefix);
}

bool ZarnClient::WaitForEvent(absl::string_view prefix, int occurrence,
                              absl::Duration limit) const {
  return delegate_->WaitFor(prefix, occurrence, limit);
}

platform::ErrorPtr ZarnClient::stop_error() const {
  return delegate_->stop_error();
}

void ZarnClient::Send(const std::string& packet) {
  // Without the flush, the packet could answer a stale read instead of the connection's live one.
  FlushStaleReads();
  flow_->SendOutbound({ToPlatformPacket(packet)});
}

std::string ZarnClient::PingRequest(uint16_t sequence) {
  return fakes::MakeIcmpEchoRequest(kDeviceAddress, kRemoteAddress,
                                    /*identifier=*/0x5a, sequence,
                                    absl::StrCat("ping ", sequence));
}

void ZarnClient::FlushStaleReads() {
  // A running connection keeps at most one read outstanding, and the flow
  // answers the oldest read first: every read before the newest is stale.
  while (flow_->pending_reads() > 1) flow_->SendOutbound({});
}

std::optional<std::string> ZarnClient::Exchange(
    const std::string& packet,
    const std::function<bool(absl::string_view)>& is_answer,
    absl::Duration limit) {
  const absl::Time deadline = absl::Now() + limit;
  // Each pass resends the packet, then watches the flow for up to 200 ms (less near the deadline)
  // before trying again.
  while (absl::Now() < deadline) {
    Send(packet);
    const absl::Time resend_at =
        std::min(deadline, absl::Now() + kResendInterval);
    while (absl::Now() < resend_at) {
      // The count is read before taking packets, so a packet written after the take still wakes
      // the wait below.
      const uint64_t written = flow_->packets_written();
      // Taken packets that do not match are dropped, not kept for a later exchange.
      for (const platform::Packet& delivered : flow_->TakeWrittenPackets()) {
        const absl::string_view bytes = delivered.data().view();
        if (is_answer(bytes)) return std::string(bytes);
      }
      flow_->AwaitPacketsWritten(written + 1, resend_at - absl::Now());
    }
  }
  return std::nullopt;
}

bool ZarnClient::Ping(uint16_t sequence) {
  const std::string payload = absl::StrCat("ping ", sequence);
  return Exchange(PingRequest(sequence),
                  [&](absl::string_view bytes) {
                    std::optional<fakes::IcmpEcho> echo =
                        fakes::ParseIcmpEcho(bytes);
                    // Checking the sequence, payload and destination keeps a late reply to an
                    // earlier ping from counting.
                    return echo.has_value() && echo->is_reply &&
                           echo->sequence == sequence &&
                           echo->payload == payload &&
                           echo->destination == kDeviceAddress;
                  })
      .has_value();
}

bool ZarnClient::UdpEcho(const std::string& payload) {
  // Each echo uses a new source port, so a late reply to an earlier echo with the same payload
  // fails the port check. The counter wraps at 65535.
  const uint16_t port = next_udp_port_++;
  const std::string request = fakes::MakeUdpPacket(
      kDeviceAddress, port, kRemoteAddress, /*destination_port=*/7, payload);
  return Exchange(request,
                  [&](absl::string_view bytes) {
                    std::optional<fakes::UdpDatagram> datagram =
                        fakes::ParseUdp(bytes);
                    return datagram.has_value() &&
                           datagram->destination == kDeviceAddress &&
                           datagram->destination_port == port &&
                           datagram->source_port == 7 &&
                           datagram->payload == payload;
                  })
      .has_value();
}

void ZarnClient::SetPath(platform::NetworkPath path) {
  path_source_->SetPath(std::move(path));
}

}  // namespace privacy::tundra::e2e
