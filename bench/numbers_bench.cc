// Shortest round-trip text of doubles and floats beside std::to_chars on the
// same values, in the same run.
//
// Run: build/<preset>/bench/numbers_bench [--benchmark_min_time=1]

#include <charconv>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "strings/round_trip_float.h"

namespace {

// Values as a JSON printer meets them: half short decimals (the 15-digit road),
// half arbitrary bit patterns.
template <typename T, typename Bits>
std::vector<T> Values() {
  // The fixed seed means each benchmark pair (double or float) formats the identical 1024 values.
  std::mt19937_64 gen(42);
  std::vector<T> values;
  while (values.size() < 1024) {
    T value;
    // Even slots get a short decimal. gen() % 2000000 - 1000000 lies in [-1000000, 999999], so
    // after dividing by 1000 the value is in [-1000, 999.999] with at most three decimals; e.g. a
    // draw of 1234567 gives 234.567.
    if (values.size() % 2 == 0) {
      value = static_cast<T>(static_cast<int64_t>(gen() % 2000000) - 1000000) /
              static_cast<T>(1000);
    } else {
      // For float, the cast keeps the low 32 bits of the draw.
      const Bits bits = static_cast<Bits>(gen());
      std::memcpy(&value, &bits, sizeof(value));
      // value != value catches NaN, and infinity minus itself is NaN, so this test catches
      // infinities too. The continue skips push_back, so the slot is drawn again and the even/odd
      // alternation holds.
      if (!(value == value) || value - value != 0)
        continue;  // NaN or infinite.
    }
    values.push_back(value);
  }
  return values;
}

void BM_RoundTripDtoa(benchmark::State& state) {
  const std::vector<double> values = Values<double, uint64_t>();
  // The paired std::to_chars benchmarks get the same buffer size, so neither side has more room.
  char buffer[strings::kFastToBufferSize];
  size_t i = 0;
  for (auto _ : state) {
    // i cycles through all 1024 values, so consecutive calls format different values until the
    // list repeats.
    benchmark::DoNotOptimize(
        strings::DoubleToBuffer(values[i++ % values.size()], buffer));
  }
}
BENCHMARK(BM_RoundTripDtoa);

void BM_ToCharsDouble(benchmark::State& state) {
  const std::vector<double> values = Values<double, uint64_t>();
  char buffer[strings::kFastToBufferSize];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::to_chars(buffer, buffer + sizeof(buffer),
                                           values[i++ % values.size()])
                                 .ptr);
  }
}
BENCHMARK(BM_ToCharsDouble);

void BM_RoundTripFtoa(benchmark::State& state) {
  const std::vector<float> values = Values<float, uint32_t>();
  char buffer[strings::kFastToBufferSize];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        strings::FloatToBuffer(values[i++ % values.size()], buffer));
  }
}
BENCHMARK(BM_RoundTripFtoa);

void BM_ToCharsFloat(benchmark::State& state) {
  const std::vector<float> values = Values<float, uint32_t>();
  char buffer[strings::kFastToBufferSize];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::to_chars(buffer, buffer + sizeof(buffer),
                                           values[i++ % values.size()])
                                 .ptr);
  }
}
BENCHMARK(BM_ToCharsFloat);

}  // namespace

int main(int argc, char** argv) {
  // Compared on CPU time, the RunWithRatios default.
  return bench::RunWithRatios(argc, argv,
                              {{"BM_RoundTripDtoa", "BM_ToCharsDouble"},
                               {"BM_RoundTripFtoa", "BM_ToCharsFloat"}});
}
