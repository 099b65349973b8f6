// The fixed fingerprints and hashes beside libfarmhash's Fingerprint64 on the
// same bytes, in the same run: flat, and over cords of 4 KiB chunks (the cord
// forms walk the chunks; farmhash reads the same bytes flat).
//
// Run: build/<preset>/bench/hash_bench [--benchmark_min_time=1]

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/cord.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "farmhash.h"
#include "util/hash/fingerprint2011.h"
#include "util/hash/hasher.h"
#include "util/hash/string_hash.h"
#include "util/hash/two_part_fingerprint.h"

namespace {

// The sizes every hashing benchmark is registered with. main pairs each of these sizes with
// farmhash at the same size, so a new size must go both here and into each BENCHMARK line.
constexpr int kSizes[] = {8, 64, 1024, 65536};

std::string Bytes(size_t n) {
  std::string bytes(n, '\0');
  // Xorshift steps (shifts 13, 7, 17) from a fixed start give the same bytes on every call for the
  // same n, so both hashes in a pair see identical input. Each char takes the low byte of the
  // state.
  uint64_t x = 0x9e3779b97f4a7c15u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return bytes;
}

// The same bytes as a cord of 4 KiB chunks, the size cords grow by.
absl::Cord ChunkedCord(const std::string& bytes) {
  absl::Cord cord;
  // substr clamps the last piece, so 65536 bytes make 16 full chunks and 8 bytes make one chunk of
  // 8.
  for (size_t at = 0; at < bytes.size(); at += 4096)
    cord.Append(absl::Cord(bytes.substr(at, 4096)));
  return cord;
}

template <typename Hash>
void RunFlat(benchmark::State& state, Hash hash) {
  // Built before the loop, so only hashing is timed. The bytes processed use range(0), e.g. 1024
  // bytes per iteration.
  const std::string bytes = Bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(hash(bytes.data(), bytes.size()));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <typename Hash>
void RunCord(benchmark::State& state, Hash hash) {
  const absl::Cord cord =
      ChunkedCord(Bytes(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(hash(cord));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

uint32_t Hash32OfCord(const absl::Cord& cord) {
  // Feeds each chunk in order to one seeded hasher, so the result depends on the chunk sequence
  // alone.
  Hasher32 hasher(0);
  for (absl::string_view chunk : cord.Chunks())
    hasher.AddString(chunk.data(), static_cast<uint32_t>(chunk.size()));
  return hasher.Result();
}

uint64_t TwoPartFingerprintOfCord(const absl::Cord& cord) {
  // Two Hasher32 instances with different seeds run over the same chunks and supply the high and
  // low 32 bits.
  Hasher32 high(0xabc);
  Hasher32 low(0xdef);
  for (absl::string_view chunk : cord.Chunks()) {
    high.AddString(chunk.data(), static_cast<uint32_t>(chunk.size()));
    low.AddString(chunk.data(), static_cast<uint32_t>(chunk.size()));
  }
  // For example, high 0x1 and low 0x2 give 0x0000000100000002.
  uint64_t result = (uint64_t{high.Result()} << 32) | low.Result();
  // Results 0 and 1 are XORed with a fixed constant larger than 1, so this function never returns
  // 0 or 1.
  if (result < 2) result ^= 0x130f9bef94a0a928ULL;
  return result;
}

void BM_FarmhashFingerprint64(benchmark::State& state) {
  RunFlat(state,
          [](const char* s, size_t n) { return util::Fingerprint64(s, n); });
}
void BM_Fingerprint2011(benchmark::State& state) {
  RunFlat(state, [](const char* s, size_t n) { return Fingerprint2011(s, n); });
}
void BM_Fingerprint2011Cord(benchmark::State& state) {
  RunCord(state, [](const absl::Cord& c) { return Fingerprint2011(c); });
}
void BM_Hash32(benchmark::State& state) {
  RunFlat(state, [](const char* s, size_t n) {
    return Hash32StringWithSeed(s, n, 0);
  });
}
// Uses the chunk-walking helper rather than flattening the cord.
void BM_Hash32Cord(benchmark::State& state) { RunCord(state, Hash32OfCord); }
void BM_TwoPartFingerprint(benchmark::State& state) {
  RunFlat(state, [](const char* s, size_t n) {
    return FingerprintInterleavedImplementation(s, n);
  });
}
void BM_TwoPartFingerprintCord(benchmark::State& state) {
  RunCord(state, TwoPartFingerprintOfCord);
}

BENCHMARK(BM_FarmhashFingerprint64)->Arg(8)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_Fingerprint2011)->Arg(8)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_Fingerprint2011Cord)->Arg(8)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_Hash32)->Arg(8)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_Hash32Cord)->Arg(8)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_TwoPartFingerprint)->Arg(8)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_TwoPartFingerprintCord)->Arg(8)->Arg(64)->Arg(1024)->Arg(65536);

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const char* ours :
       {"BM_Fingerprint2011", "BM_Fingerprint2011Cord", "BM_Hash32",
        "BM_Hash32Cord", "BM_TwoPartFingerprint",
        "BM_TwoPartFingerprintCord"}) {
    for (int size : kSizes) {
      const std::string suffix = "/" + std::to_string(size);
      // Builds pairs such as "BM_Hash32/64" with "BM_FarmhashFingerprint64/64". Six benchmarks
      // times four sizes give 24 ratio lines, all on CPU time.
      pairs.emplace_back(ours + suffix, "BM_FarmhashFingerprint64" + suffix);
    }
  }
  return bench::RunWithRatios(argc, argv, std::move(pairs));
}
