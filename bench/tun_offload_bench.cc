// The TUN flow's offload work beside copying the same bytes once, measured in
// the same run.
//
// Run: build/<preset>/bench/tun_offload_bench [--benchmark_min_time=1]
//
// BM_Cut cuts a 64 KiB TCP super-packet, as the kernel hands it over, into
// segments of 1228 payload bytes (MTU 1280 with TCP timestamps) with their own
// headers and checksums; BM_Join plans the one write of those segments (each
// segment's checksums checked, the run's header rewritten). BM_RawCopy copies
// the super-packet's bytes once: the floor under both. After the table, each
// figure is given as a ratio to the raw copy.

#include <sys/uio.h>

#include <cstring>
#include <string>
#include <vector>

#include "absl/log/check.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "platform/network_extension/offloaded_packet.h"
#include "platform/network_extension/packet.h"
#include "platform/network_extension/tcp_segment_coalescer.h"
#include "platform/network_extension/test_ip_packets.h"
#include "platform/network_extension/virtio_net_header.h"

namespace {

constexpr uint16_t kSegment = 1228;
constexpr size_t kPayload = 65535 - 20 - 32;  // IPv4 and TCP with timestamps

platform::testing::PacketShape SuperPacketSpec() {
  platform::testing::PacketShape shape;
  shape.tcp_options =
      std::string("\x01\x01\x08\x0a\x00\x00\x00\x01\x00\x00\x00\x02", 12);
  shape.payload = platform::testing::Payload(kPayload);
  return shape;
}

platform::VirtioNetHeader TsoHeader() {
  platform::VirtioNetHeader header;
  header.flags = platform::kVirtioNetNeedsChecksum;
  header.gso_type = platform::kVirtioNetGsoTcpV4;
  header.gso_size = kSegment;
  header.checksum_start = 20;
  header.checksum_offset = 16;
  return header;
}

void BM_Cut(benchmark::State& state) {
  const std::string super =
      platform::testing::MakePacket(SuperPacketSpec(), /*partial=*/true);
  std::vector<uint8_t> out(2 * super.size());
  for (auto _ : state) {
    absl::StatusOr<platform::OffloadedPacket> packet =
        platform::OffloadedPacket::Parse(
            TsoHeader(), reinterpret_cast<const uint8_t*>(super.data()),
            super.size());
    CHECK_OK(packet.status());
    size_t used = 0;
    for (size_t i = 0; i < packet->segment_count(); ++i) {
      packet->WriteSegment(i, out.data() + used);
      used += packet->segment_size(i);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * super.size());
}
BENCHMARK(BM_Cut);

void BM_Join(benchmark::State& state) {
  // The super-packet's segments, as the flow would read them.
  const std::string super =
      platform::testing::MakePacket(SuperPacketSpec(), /*partial=*/true);
  absl::StatusOr<platform::OffloadedPacket> cut =
      platform::OffloadedPacket::Parse(
          TsoHeader(), reinterpret_cast<const uint8_t*>(super.data()),
          super.size());
  CHECK_OK(cut.status());
  std::vector<platform::Packet> segments;
  for (size_t i = 0; i < cut->segment_count(); ++i) {
    std::string bytes(cut->segment_size(i), '\0');
    cut->WriteSegment(i, reinterpret_cast<uint8_t*>(bytes.data()));
    segments.emplace_back(platform::Data::FromString(std::move(bytes)),
                          platform::kProtocolFamilyIPv4);
  }
  platform::TcpSegmentCoalescer coalescer;
  for (auto _ : state) {
    coalescer.Plan(segments);
    CHECK_EQ(coalescer.write_count(), 1u);
    benchmark::DoNotOptimize(coalescer.WriteVectors(0).data());
  }
  state.SetBytesProcessed(state.iterations() * super.size());
}
BENCHMARK(BM_Join);

void BM_RawCopy(benchmark::State& state) {
  const std::string super =
      platform::testing::MakePacket(SuperPacketSpec(), /*partial=*/true);
  std::vector<uint8_t> out(super.size());
  for (auto _ : state) {
    std::memcpy(out.data(), super.data(), super.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * super.size());
}
BENCHMARK(BM_RawCopy);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWithRatios(
      argc, argv, {{"BM_Cut", "BM_RawCopy"}, {"BM_Join", "BM_RawCopy"}});
}
