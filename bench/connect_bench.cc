// The client against the fake service over loopback, in one run:
//
// Run: build/<preset>/bench/connect_bench [--benchmark_min_time=2]
//
// BM_ConnectToConnected times ZarnService from start to the delegate's
// "connected" (OAuth token, public key, auth-and-sign with RSA blind
// signing, add-egress with the X25519 exchange, tunnel settings, UDP session
// and the first downlink packet: the device has a ping waiting, as a real
// device has traffic), for the platform data path and the portable one.
// Beside it, BM_ControlPlaneRequest is one HTTP POST to the fake control
// plane through the same libcurl fetcher: the connect makes five of them in a
// row (token, public key, auth, add-egress; the token once per client).
//
// BM_TunnelRoundTrip sends one IPv4 UDP packet of 64 payload bytes into the
// connected tunnel and waits for its echo on the packet flow: sealed,
// through a UDP session to the egress, opened, answered, sealed, back and
// opened. BM_DirectUdpRoundTrip is the same 64-byte exchange with a UDP echo
// server on 127.0.0.1, without the tunnel. The difference is the tunnel's
// added latency.
//
// Engine logging is limited to warnings, so that log formatting does not
// weigh on the figures.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "absl/log/check.h"
#include "absl/log/globals.h"
#include "absl/time/clock.h"
#include "benchmark/benchmark.h"
#include "e2e/zarn_client.h"
#include "iPhone/Shared/Zarn/Classes/ZarnHttpFetcher.h"
#include "platform/network_extension/network_test_util.h"
#include "testing/control_plane/fake_control_plane.h"
#include "testing/fake_service/fake_service.h"
#include "testing/fake_service/ip_packets.h"

namespace {

using ::privacy::tundra::e2e::ZarnClient;
using ::privacy::tundra::e2e::ZarnClientOptions;
using ::privacy::tundra::fakes::FakeService;

constexpr size_t kPayloadSize = 64;

FakeService* g_service = nullptr;

ZarnClientOptions OptionsFor(bool platform_datapath) {
  ZarnClientOptions options;
  options.use_objc_datapath = platform_datapath;
  return options;
}

void BM_ConnectToConnected(benchmark::State& state, bool platform_datapath) {
  for (auto _ : state) {
    ZarnClient client(*g_service, OptionsFor(platform_datapath));
    // The device's first packet waits for the tunnel.
    client.Send(ZarnClient::PingRequest(1));
    const auto start = std::chrono::steady_clock::now();
    client.Start();
    CHECK(client.WaitForEvent("didConnect")) << "no connection";
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    CHECK(client.Stop());
  }
}

void BM_ControlPlaneRequest(benchmark::State& state) {
  privacy::tundra::ZarnHttpFetcher fetcher;
  privacy::tundra::HttpRequest request;
  request.set_url(g_service->Url(FakeService::Service::kPublicKey));
  request.set_json_body(R"({"get_public_key":true})");
  for (auto _ : state) {
    privacy::tundra::HttpResponse response = fetcher.PostJson(request);
    CHECK_EQ(response.status().code(), 200);
  }
}

void BM_TunnelRoundTrip(benchmark::State& state, bool platform_datapath) {
  ZarnClient client(*g_service, OptionsFor(platform_datapath));
  client.Start();
  CHECK(client.WaitForEvent("connecting"));
  CHECK(client.Ping(1)) << "the tunnel did not come up";
  CHECK(client.WaitForEvent("didConnect"));
  platform::InMemoryPacketFlow& flow = client.flow();
  flow.TakeWrittenPackets();

  const std::string request = privacy::tundra::fakes::MakeUdpPacket(
      ZarnClient::kDeviceAddress, 40000, ZarnClient::kRemoteAddress, 7,
      std::string(kPayloadSize, 'p'));
  for (auto _ : state) {
    const uint64_t written = flow.packets_written();
    client.Send(request);
    CHECK(flow.AwaitPacketsWritten(written + 1)) << "no echo";
  }
  CHECK_EQ(flow.TakeWrittenPackets().size(), state.iterations());
  CHECK(client.Stop());
}

void BM_DirectUdpRoundTrip(benchmark::State& state) {
  platform::testing::UdpEchoServer echo;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port =
      htons(static_cast<uint16_t>(std::stoi(echo.endpoint().port())));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  CHECK_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
           0);
  const std::string payload(kPayloadSize, 'p');
  char buffer[2048];
  for (auto _ : state) {
    CHECK_EQ(send(fd, payload.data(), payload.size(), 0),
             static_cast<ssize_t>(payload.size()));
    CHECK_EQ(recv(fd, buffer, sizeof(buffer), 0),
             static_cast<ssize_t>(payload.size()));
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  absl::SetMinLogLevel(absl::LogSeverityAtLeast::kWarning);

  absl::StatusOr<std::unique_ptr<FakeService>> service = FakeService::Start();
  CHECK_OK(service.status());
  g_service = service->get();
  // The fake's signing key is made once per process: not in the first
  // connect's time.
  privacy::tundra::fakes::FakeControlPlane::PublicKeyPem();

  benchmark::RegisterBenchmark("BM_ConnectToConnected/platform",
                               BM_ConnectToConnected, true)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ConnectToConnected/portable",
                               BM_ConnectToConnected, false)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ControlPlaneRequest", BM_ControlPlaneRequest)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_TunnelRoundTrip/platform",
                               BM_TunnelRoundTrip, true)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_TunnelRoundTrip/portable",
                               BM_TunnelRoundTrip, false)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_DirectUdpRoundTrip", BM_DirectUdpRoundTrip)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_service = nullptr;
  return 0;
}
