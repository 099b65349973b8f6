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
// the batch on the calling thread (runs of datagrams as segmented messages,
// UDP_SEGMENT, with segmented:1, as the UDP session sends them where the
// kernel offers it): the floor under the forwarder's path. The sink takes
// coalesced datagrams (UDP_GRO), as the egress does. After the table, each
// forwarder figure is given as a ratio to raw sealing on the same cores.
// "allocs/packet" counts the heap allocations of the forwarder's path (operator
// new, the forwarder's threads included) per packet.
// Packets are 1390 bytes, the largest IP packet
// that seals into one datagram (a 1400-byte packet does not). Gbit/s counts IP
// packet bytes; "sink_share" is the part of the sent datagrams the sink read.

#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/config.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "bench/ratio_reporter.h"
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

std::atomic<uint64_t> allocations{0};

}  // namespace

// Counts every allocation of the process, on every thread. The replacements
// pair malloc with free by design. A sanitizer's runtime replaces these
// operators itself, in an archive that clashes with ours at link time, so its
// builds count nothing and report no "allocs/packet".
#if !defined(ABSL_HAVE_ADDRESS_SANITIZER) && \
    !defined(ABSL_HAVE_THREAD_SANITIZER)
constexpr bool kCountsAllocations = true;
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#else
constexpr bool kCountsAllocations = false;
#endif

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
    // Takes coalesced runs of datagrams, as the egress does where the kernel
    // offers it.
    const int on = 1;
    setsockopt(fd_, SOL_UDP, UDP_GRO, &on, sizeof(on));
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
    constexpr size_t kSlots = 64;
    constexpr size_t kSlotSize = 65536;
    constexpr size_t kControl = CMSG_SPACE(sizeof(int));
    std::vector<char> buffers(kSlots * kSlotSize);
    std::array<std::array<char, kControl>, kSlots> control;
    std::array<iovec, kSlots> iovecs;
    std::array<mmsghdr, kSlots> headers;
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      for (size_t i = 0; i < kSlots; ++i) {
        iovecs[i] = iovec{buffers.data() + i * kSlotSize, kSlotSize};
        headers[i] = mmsghdr{};
        headers[i].msg_hdr.msg_iov = &iovecs[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        headers[i].msg_hdr.msg_control = control[i].data();
        headers[i].msg_hdr.msg_controllen = kControl;
      }
      const int n =
          recvmmsg(fd_, headers.data(), kSlots, MSG_DONTWAIT, nullptr);
      for (int i = 0; i < n; ++i) received_.fetch_add(Datagrams(headers[i]));
    }
  }

  // How many datagrams one received message holds: a coalesced run counts
  // each of its segments.
  static uint64_t Datagrams(mmsghdr& header) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&header.msg_hdr); c != nullptr;
         c = CMSG_NXTHDR(&header.msg_hdr, c)) {
      if (c->cmsg_level != SOL_UDP || c->cmsg_type != UDP_GRO) continue;
      int segment = 0;
      std::memcpy(&segment, CMSG_DATA(c), sizeof(segment));
      if (segment <= 0) break;
      return (header.msg_len + static_cast<unsigned>(segment) - 1) /
             static_cast<unsigned>(segment);
    }
    return 1;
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
  const uint64_t allocations_before = allocations.load();
  for (auto _ : state) {
    flow->SendOutbound(batch);
    // The forwarder reads again once the batch's write completed.
    CHECK(flow->AwaitPendingReads(1));
  }
  SetThroughputCounters(state);
  // The in-memory flow's own copy of each batch (one vector) is counted too.
  if (kCountsAllocations) {
    state.counters["allocs/packet"] =
        static_cast<double>(allocations.load() - allocations_before) /
        static_cast<double>(std::max<int64_t>(state.iterations(), 1) * kBatch);
  }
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
  const bool segmented = state.range(0) != 0;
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
  // Segmented: 45 datagrams of 1424 bytes fit one message.
  constexpr size_t kPerMessage = 45;
  constexpr size_t kControl = CMSG_SPACE(sizeof(uint16_t));
  std::array<std::array<char, kControl>, kBatch> control{};
  uint64_t sent = 0;
  for (auto _ : state) {
    size_t messages = 0;
    for (size_t i = 0; i < kBatch; ++i) {
      IpSecPacket& slot = (*slots)[i];
      CHECK_OK(encryptor->Encrypt(packet, IPProtocol::kIPv4, &slot));
      iovecs[i] = iovec{slot.buffer(), slot.datagram().size()};
      if (segmented && i % kPerMessage != 0) {
        ++headers[messages - 1].msg_hdr.msg_iovlen;
        continue;
      }
      mmsghdr& header = headers[messages++];
      header = mmsghdr{};
      header.msg_hdr.msg_iov = &iovecs[i];
      header.msg_hdr.msg_iovlen = 1;
      if (segmented) {
        header.msg_hdr.msg_control = control[messages - 1].data();
        header.msg_hdr.msg_controllen = kControl;
        cmsghdr* c = CMSG_FIRSTHDR(&header.msg_hdr);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const auto size = static_cast<uint16_t>(slot.datagram().size());
        std::memcpy(CMSG_DATA(c), &size, sizeof(size));
      }
    }
    size_t next = 0;
    while (next < messages) {
      const int n = sendmmsg(fd, headers.data() + next,
                             static_cast<unsigned>(messages - next), 0);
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
BENCHMARK(BM_RawSealAndSend)
    ->ArgName("segmented")
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWithRatios(argc, argv,
                              {{"BM_ForwarderUplink/parallel:1/real_time",
                                "BM_RawSeal/parallel:1/real_time"},
                               {"BM_ForwarderUplink/parallel:1/real_time",
                                "BM_RawSeal/parallel:0/real_time"},
                               {"BM_ForwarderUplink/parallel:0/real_time",
                                "BM_RawSeal/parallel:0/real_time"},
                               {"BM_ForwarderUplink/parallel:1/real_time",
                                "BM_RawSealAndSend/segmented:1/real_time"}},
                              bench::RatioTime::kReal);
}
