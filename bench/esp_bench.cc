// ESP sealing and opening beside the raw AES-256-GCM primitive they build on,
// measured in the same run.
//
// Run: build/<preset>/bench/esp_bench [--benchmark_min_time=1]
// After the usual table it prints, per packet size, Encrypt/Decrypt throughput
// as a fraction of raw EVP_AEAD_CTX_seal/open on the same number of bytes. 1390
// bytes is the largest IP packet that seals into one 1424-byte datagram, so it
// stands for the 1400-byte class. The raw seal of 80 bytes shows what a 64-byte
// packet costs the cipher once ESP's padding and trailer are added.

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/log/check.h"
#include "benchmark/benchmark.h"
#include "openssl/aead.h"
#include "privacy/net/tundra/datapath/ipsec/esp_test_util.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_encryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_packet.h"
#include "tink/subtle/random.h"

namespace {

using ::privacy::tundra::IPProtocol;
using ::privacy::tundra::datapath::ipsec::IpSecDecryptor;
using ::privacy::tundra::datapath::ipsec::IpSecEncryptor;
using ::privacy::tundra::datapath::ipsec::IpSecPacket;
namespace esp_testing = ::privacy::tundra::datapath::ipsec::testing;

// The packet sizes for which PrintRatios pairs each ESP figure with its raw one. Each size must
// also be an Arg of both benchmarks in a pair, or PrintRatio finds no run and prints nothing for
// that size.
constexpr int kSizes[] = {64, 512, 1390};

std::unique_ptr<IpSecEncryptor> MakeEncryptor() {
  auto encryptor = IpSecEncryptor::Create(esp_testing::kTestUplinkSpi,
                                          esp_testing::TestTransformParams());
  // CHECK_OK aborts the whole bench if the test parameters cannot build an encryptor, so no
  // benchmark ever runs with a null one.
  CHECK_OK(encryptor.status());
  return *std::move(encryptor);
}

// Opens what MakeEncryptor seals.
std::unique_ptr<IpSecDecryptor> MakeDecryptor() {
  auto decryptor = IpSecDecryptor::Create(
      esp_testing::MirrorTransformParams(esp_testing::TestTransformParams()));
  CHECK_OK(decryptor.status());
  return *std::move(decryptor);
}

bssl::UniquePtr<EVP_AEAD_CTX> MakeRawContext() {
  const std::string key = esp_testing::TestUplinkKey();
  // AES-256-GCM keyed with the test uplink key and a 16-byte tag, so every raw seal adds 16 bytes
  // to its input and every raw open strips them.
  bssl::UniquePtr<EVP_AEAD_CTX> ctx(EVP_AEAD_CTX_new(
      EVP_aead_aes_256_gcm(), reinterpret_cast<const uint8_t*>(key.data()),
      key.size(), 16));
  CHECK(ctx != nullptr);
  return ctx;
}

// BM_RawOpen's one seal and every open use the same nonce and associated data; if they differed,
// EVP_AEAD_CTX_open would fail and its CHECK would abort.
const uint8_t kNonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const uint8_t kAd[8] = {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 1};

void BM_Encrypt(benchmark::State& state) {
  std::unique_ptr<IpSecEncryptor> encryptor = MakeEncryptor();
  const std::string packet =
      esp_testing::MakeIpPacket(4, static_cast<size_t>(state.range(0)));
  // Declared outside the loop and reused by every Encrypt, so its construction is paid once rather
  // than each iteration.
  IpSecPacket output;
  for (auto _ : state) {
    CHECK_OK(encryptor->Encrypt(packet, IPProtocol::kIPv4, &output));
    // Keeps the compiler from dropping the sealing as unused work.
    benchmark::DoNotOptimize(output.buffer());
  }
  // Counts the plaintext IP packet, not the larger datagram, so this throughput uses the same
  // basis as BM_RawSeal on the same size, e.g. 1390 bytes per iteration for both.
  state.SetBytesProcessed(state.iterations() * packet.size());
}
BENCHMARK(BM_Encrypt)->Arg(64)->Arg(512)->Arg(1390);

void BM_RawSeal(benchmark::State& state) {
  bssl::UniquePtr<EVP_AEAD_CTX> ctx = MakeRawContext();
  const std::string packet =
      esp_testing::MakeIpPacket(4, static_cast<size_t>(state.range(0)));
  // The 16 extra bytes hold the GCM tag; the seal fails if the room given is below the input plus
  // the tag.
  std::vector<uint8_t> out(packet.size() + 16);
  for (auto _ : state) {
    size_t out_len = 0;
    CHECK(EVP_AEAD_CTX_seal(ctx.get(), out.data(), &out_len, out.size(), kNonce,
                            sizeof(kNonce),
                            reinterpret_cast<const uint8_t*>(packet.data()),
                            packet.size(), kAd, sizeof(kAd)));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * packet.size());
}
// Arg(80) is not in kSizes, so it shows only in the table, with no ratio line.
BENCHMARK(BM_RawSeal)->Arg(64)->Arg(80)->Arg(512)->Arg(1390);

void BM_Decrypt(benchmark::State& state) {
  std::unique_ptr<IpSecEncryptor> encryptor = MakeEncryptor();
  std::unique_ptr<IpSecDecryptor> decryptor = MakeDecryptor();
  const std::string packet =
      esp_testing::MakeIpPacket(4, static_cast<size_t>(state.range(0)));
  IpSecPacket sealed;
  // Sealed once, outside the timed loop, so only opening is measured.
  CHECK_OK(encryptor->Encrypt(packet, IPProtocol::kIPv4, &sealed));
  // The datagram is copied into its own string, so every Decrypt reads the same unchanged bytes.
  const std::string datagram(sealed.datagram());
  IpSecPacket output;
  IPProtocol protocol;
  for (auto _ : state) {
    CHECK_OK(decryptor->Decrypt(datagram, &output, &protocol));
    benchmark::DoNotOptimize(output.buffer());
  }
  // Counts the inner packet's bytes, as BM_RawOpen does, not the datagram's, so the two
  // throughputs stay on the same basis.
  state.SetBytesProcessed(state.iterations() * packet.size());
}
BENCHMARK(BM_Decrypt)->Arg(64)->Arg(512)->Arg(1390);

void BM_RawOpen(benchmark::State& state) {
  bssl::UniquePtr<EVP_AEAD_CTX> ctx = MakeRawContext();
  const std::string packet =
      esp_testing::MakeIpPacket(4, static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> sealed(packet.size() + 16);
  // Ends as the packet size plus 16. The out buffer below needs only the packet size, since open
  // strips the tag.
  size_t sealed_len = 0;
  CHECK(EVP_AEAD_CTX_seal(ctx.get(), sealed.data(), &sealed_len, sealed.size(),
                          kNonce, sizeof(kNonce),
                          reinterpret_cast<const uint8_t*>(packet.data()),
                          packet.size(), kAd, sizeof(kAd)));
  std::vector<uint8_t> out(packet.size());
  for (auto _ : state) {
    size_t out_len = 0;
    CHECK(EVP_AEAD_CTX_open(ctx.get(), out.data(), &out_len, out.size(), kNonce,
                            sizeof(kNonce), sealed.data(), sealed_len, kAd,
                            sizeof(kAd)));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * packet.size());
}
BENCHMARK(BM_RawOpen)->Arg(64)->Arg(512)->Arg(1390);

// Where Encrypt's time beyond the raw seal goes: the 8-byte IV, two 32-bit
// draws from the secure random source.
void BM_DrawIv(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::tink::subtle::Random::GetRandomUInt32());
    benchmark::DoNotOptimize(crypto::tink::subtle::Random::GetRandomUInt32());
  }
}
BENCHMARK(BM_DrawIv);

// One encryptor shared by every thread, as the platform data path seals a batch
// in parallel.
IpSecEncryptor* SharedEncryptor() {
  // The function-local static is built once, under C++'s thread-safe initialisation, by whichever
  // thread arrives first. It is released from its unique_ptr, so it is never destroyed while
  // threads may still use it.
  static IpSecEncryptor* const encryptor = MakeEncryptor().release();
  return encryptor;
}

void BM_EncryptThreads(benchmark::State& state) {
  IpSecEncryptor* encryptor = SharedEncryptor();
  const std::string packet = esp_testing::MakeIpPacket(4, 1390);
  // Each thread has its own output, so only the encryptor is shared between threads.
  IpSecPacket output;
  for (auto _ : state) {
    CHECK_OK(encryptor->Encrypt(packet, IPProtocol::kIPv4, &output));
    benchmark::DoNotOptimize(output.buffer());
  }
  state.SetBytesProcessed(state.iterations() * packet.size());
}
// Uses wall time, so extra threads show up as higher total throughput. These runs' names carry
// thread suffixes, so none of them gets a ratio line.
BENCHMARK(BM_EncryptThreads)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();

// Keeps each run's throughput so that the ratios can be printed after the
// table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Skips aggregate rows, such as the mean and median when repetitions are on, and any errored
      // run. With repetitions, the last iteration run kept overwrites the earlier ones.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // The counter exists only for benchmarks that call SetBytesProcessed, which leaves out
      // BM_DrawIv.
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end())
        bytes_per_second_[run.benchmark_name()] = it->second.value;
    }
    // Passes the runs on, so the usual table still prints.
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\nThroughput relative to the raw primitive, same run:\n");
    for (int size : kSizes) {
      PrintRatio("Encrypt", "BM_Encrypt", "BM_RawSeal", size);
      PrintRatio("Decrypt", "BM_Decrypt", "BM_RawOpen", size);
    }
  }

 private:
  void PrintRatio(const char* label, const std::string& ours,
                  const std::string& raw, int size) const {
    // Benchmark names carry their Arg after a slash, e.g. "BM_Encrypt/1390", and the map keys hold
    // those names.
    const std::string suffix = "/" + std::to_string(size);
    auto a = bytes_per_second_.find(ours + suffix);
    auto b = bytes_per_second_.find(raw + suffix);
    // If either run is missing (say one was filtered out by --benchmark_filter) or the raw
    // throughput is zero, nothing is printed, so there is never a division by zero.
    if (a == bytes_per_second_.end() || b == bytes_per_second_.end() ||
        b->second == 0)
      return;
    // The ratio is throughput over raw throughput, so below 1 means slower than the primitive: 800
    // MB/s against 1000 MB/s prints 0.80.
    std::printf("  %s %5d bytes: %6.1f MB/s vs raw %6.1f MB/s = %.2f\n", label,
                size, a->second / 1e6, b->second / 1e6, a->second / b->second);
  }

  std::map<std::string, double> bytes_per_second_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Flags the library did not consume end the program with status 1 before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Ratios print only after every selected benchmark has reported.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
