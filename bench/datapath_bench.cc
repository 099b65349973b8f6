// Uplink throughput of the default data path beside raw sealing of the same
// packets on the same cores, measured in the same run.
//
// Run: build/<preset>/bench/datapath_bench [--benchmark_min_time=2]
//
// BM_ForwarderUplink moves batches of 128 IP packets from an in-memory packet
// flow through a ZarnPacketForwarder (sealing on the high-priority global queue
// with uplink parallelism on, on one serial queue with it off) to a UDP sink on
// 127.0.0.1, one batch in flight at a time as the forwarder works: the next
// read starts when the batch's write completed. BM_RawSeal seals the same
// batches with the same encryptor directly, on the calling thread and spread
// over the same global queue, and BM_RawSealAndSend adds one sendmmsg(2) of
// the batch on the calling thread: the floor under the forwarder's path.
// Packets are 1390 bytes, the largest IP packet
// that seals into one datagram (a 1400-byte packet does not). Gbit/s counts IP
// packet bytes; "sink_share" is the part of the sent datagrams the sink read.

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "benchmark/benchmark.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnPacketForwarder.h"
#include "platform/dispatch/group.h"
#include "platform/dispatch/queue.h"
#include "platform/network_extension/in_memory_packet_flow.h"
#include "platform/network_extension/udp_session.h"
#include "privacy/net/tundra/datapath/ipsec/esp_test_util.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_encryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_packet.h"
#include "privacy/net/tundra/utils/looper.h"

namespace {

using ::privacy::tundra::IPProtocol;
using ::privacy::tundra::TundraConfig;
using ::privacy::tundra::datapath::ipsec::IpSecDecryptor;
using ::privacy::tundra::datapath::ipsec::IpSecEncryptor;
using ::privacy::tundra::datapath::ipsec::IpSecPacket;
namespace esp_testing = ::privacy::tundra::datapath::ipsec::testing;

constexpr size_t kPacketSize = 1390;
constexpr size_t kBatch = ZarnPacketForwarder::kMaxUplinkPackets;

// A UDP socket on 127.0.0.1 that reads and counts whatever arrives.
class UdpSink {
 public:
  UdpSink() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    CHECK_GE(fd_, 0);
    const int buffer = 16 * 1024 * 1024;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    CHECK_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
             0);
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    wake_fd_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
  }
  ~UdpSink() {
    const uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof(one));
    thread_.join();
    close(fd_);
    close(wake_fd_);
  }

  platform::HostEndpoint endpoint() const {
    return platform::HostEndpoint("127.0.0.1", std::to_string(port_));
  }
  uint64_t received() const { return received_.load(); }

 private:
  void Run() {
    constexpr size_t kSlots = 256;
    static thread_local std::array<std::array<char, 2048>, kSlots> buffers;
    std::array<iovec, kSlots> iovecs;
    std::array<mmsghdr, kSlots> headers;
    for (size_t i = 0; i < kSlots; ++i) {
      iovecs[i] = iovec{buffers[i].data(), buffers[i].size()};
      headers[i] = mmsghdr{};
      headers[i].msg_hdr.msg_iov = &iovecs[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      const int n =
          recvmmsg(fd_, headers.data(), kSlots, MSG_DONTWAIT, nullptr);
      if (n > 0) received_.fetch_add(static_cast<uint64_t>(n));
    }
  }

  int fd_ = -1;
  int wake_fd_ = -1;
  int port_ = 0;
  std::atomic<uint64_t> received_{0};
  std::thread thread_;
};

class NullReceiver
    : public privacy::tundra::PacketForwarderNotificationInterface {
 public:
  void PacketForwarderFailed(const absl::Status& status) override {
    LOG(FATAL) << "the forwarder failed: " << status;
  }
  void PacketForwarderPermanentFailure(const absl::Status& status) override {
    LOG(FATAL) << "the forwarder failed for good: " << status;
  }
  void PacketForwarderConnected() override {}
  void PacketForwarderHasBetterPath(
      std::shared_ptr<platform::UDPSession> session) override {}
};

std::string Ipv4Packet(size_t size) {
  std::string packet(size, '\x5a');
  packet[0] = 0x45;
  return packet;
}

std::unique_ptr<IpSecEncryptor> MakeEncryptor() {
  auto encryptor = IpSecEncryptor::Create(esp_testing::kTestUplinkSpi,
                                          esp_testing::TestTransformParams());
  CHECK_OK(encryptor.status());
  return *std::move(encryptor);
}

void SetThroughputCounters(benchmark::State& state) {
  const double packets = static_cast<double>(state.iterations() * kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * kPacketSize);
  state.counters["packets/s"] =
      benchmark::Counter(packets, benchmark::Counter::kIsRate);
  state.counters["Gbit/s"] = benchmark::Counter(packets * kPacketSize * 8 / 1e9,
                                                benchmark::Counter::kIsRate);
}

void BM_ForwarderUplink(benchmark::State& state) {
  const bool parallel = state.range(0) != 0;
  UdpSink sink;
  std::shared_ptr<platform::InMemoryPacketFlow> flow =
      platform::InMemoryPacketFlow::Create();
  flow->set_keep_written_packets(false);
  std::shared_ptr<platform::UDPSession> session =
      platform::UDPSession::Create(sink.endpoint());
  privacy::tundra::utils::LooperThread looper("PacketForwarder");
  NullReceiver receiver;
  TundraConfig config;
  config.set_ios_uplink_parallelism_enabled(parallel);
  auto decryptor = IpSecDecryptor::Create(esp_testing::TestTransformParams());
  CHECK_OK(decryptor.status());
  std::shared_ptr<ZarnPacketForwarder> forwarder = ZarnPacketForwarder::Create(
      config, MakeEncryptor(), *std::move(decryptor), flow, session, &receiver,
      &looper);
  forwarder->start();
  CHECK(flow->AwaitPendingReads(1));

  const platform::Data bytes = platform::Data::Copy(Ipv4Packet(kPacketSize));
  const std::vector<platform::Packet> batch(
      kBatch, platform::Packet(bytes, platform::kProtocolFamilyIPv4));
  for (auto _ : state) {
    flow->SendOutbound(batch);
    // The forwarder reads again once the batch's write completed.
    CHECK(flow->AwaitPendingReads(1));
  }
  SetThroughputCounters(state);
  state.counters["sink_share"] =
      static_cast<double>(sink.received()) /
      static_cast<double>(std::max<uint64_t>(session->datagrams_sent(), 1));
  forwarder->stop();
}
BENCHMARK(BM_ForwarderUplink)
    ->ArgName("parallel")
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_RawSeal(benchmark::State& state) {
  const bool parallel = state.range(0) != 0;
  std::unique_ptr<IpSecEncryptor> encryptor = MakeEncryptor();
  const std::string packet = Ipv4Packet(kPacketSize);
  auto slots = std::make_unique<std::array<IpSecPacket, kBatch>>();
  const std::shared_ptr<platform::Queue> queue =
      platform::Queue::Global(platform::QueuePriority::kHigh);
  for (auto _ : state) {
    if (parallel) {
      platform::Group group;
      queue->AsyncApply(group, kBatch, [&](size_t i) {
        CHECK_OK(encryptor->Encrypt(packet, IPProtocol::kIPv4, &(*slots)[i]));
      });
      CHECK(group.Wait());
    } else {
      for (size_t i = 0; i < kBatch; ++i)
        CHECK_OK(encryptor->Encrypt(packet, IPProtocol::kIPv4, &(*slots)[i]));
    }
    benchmark::DoNotOptimize(slots->data());
  }
  SetThroughputCounters(state);
}
BENCHMARK(BM_RawSeal)
    ->ArgName("parallel")
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The floor under the forwarder: the same sealing, then one sendmmsg(2) of the
// batch to the same kind of sink, all on the calling thread.
void BM_RawSealAndSend(benchmark::State& state) {
  UdpSink sink;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  CHECK_GE(fd, 0);
  const int buffer = 4 * 1024 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port =
      htons(static_cast<uint16_t>(std::stoi(sink.endpoint().port())));
  CHECK_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
           0);
  std::unique_ptr<IpSecEncryptor> encryptor = MakeEncryptor();
  const std::string packet = Ipv4Packet(kPacketSize);
  auto slots = std::make_unique<std::array<IpSecPacket, kBatch>>();
  std::array<iovec, kBatch> iovecs;
  std::array<mmsghdr, kBatch> headers;
  uint64_t sent = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kBatch; ++i) {
      IpSecPacket& slot = (*slots)[i];
      CHECK_OK(encryptor->Encrypt(packet, IPProtocol::kIPv4, &slot));
      iovecs[i] = iovec{slot.buffer(), slot.datagram().size()};
      headers[i] = mmsghdr{};
      headers[i].msg_hdr.msg_iov = &iovecs[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    size_t next = 0;
    while (next < kBatch) {
      const int n = sendmmsg(fd, headers.data() + next,
                             static_cast<unsigned>(kBatch - next), 0);
      if (n > 0) next += static_cast<size_t>(n);
    }
    sent += kBatch;
  }
  SetThroughputCounters(state);
  state.counters["sink_share"] =
      static_cast<double>(sink.received()) /
      static_cast<double>(std::max<uint64_t>(sent, 1));
  close(fd);
}
BENCHMARK(BM_RawSealAndSend)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
