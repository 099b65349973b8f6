// Typed reads from a flags snapshot of 1,000 flags beside a plain
// absl::flat_hash_map lookup of the same names.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleFlagsSnapshot.h"
#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"

namespace {

// An even count means stepping by 2 stays on even indices from an even start, and on odd ones from
// an odd start, even when the index wraps at kFlags.
constexpr int kFlags = 1000;

const std::vector<std::string>& Names() {
  // Built once and never freed, so every benchmark reads references into the same list.
  static const auto* names = [] {
    auto* list = new std::vector<std::string>;
    for (int i = 0; i < kFlags; ++i)
      list->push_back(absl::StrCat("com.example.feature.flag_", i));
    return list;
  }();
  return *names;
}

// Integer flags at even positions, string flags at odd ones.
const BRDBrindleFlagsSnapshot& Snapshot() {
  static const auto* snapshot = [] {
    BRDBrindleFlagsDictionary flags;
    for (int i = 0; i < kFlags; ++i) {
      const std::string& name = Names()[static_cast<size_t>(i)];
      // For example, flag_4 holds the integer 4 and flag_5 holds the string "value 5".
      if (i % 2 == 0) {
        flags.emplace(
            name, BRDBrindleConfigurationFlag(name, platform::Value(int64_t{i}),
                                              BRDBrindleFlagValueTypeInteger));
      } else {
        flags.emplace(name,
                      BRDBrindleConfigurationFlag(
                          name, platform::Value(absl::StrCat("value ", i)),
                          BRDBrindleFlagValueTypeString));
      }
    }
    return new BRDBrindleFlagsSnapshot("com.example", "token", "", nullptr, 1,
                                       std::move(flags));
  }();
  return *snapshot;
}

// Holds the same names and integer values as the snapshot's flags, built before timing starts.
void BM_RawMapLookup(benchmark::State& state) {
  absl::flat_hash_map<std::string, int64_t> map;
  for (int i = 0; i < kFlags; ++i)
    map.emplace(Names()[static_cast<size_t>(i)], i);
  size_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    auto found = map.find(Names()[i]);
    if (found != map.end()) sum += found->second;
    // Steps through even indices only, the names BM_SnapshotNumberRead also reads, so both look up
    // the same 500 names.
    i = (i + 2) % kFlags;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_RawMapLookup);

void BM_SnapshotNumberRead(benchmark::State& state) {
  const BRDBrindleFlagsSnapshot& snapshot = Snapshot();
  size_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    std::optional<platform::Value> value =
        snapshot.numberForFlagName(Names()[i], platform::Value(int64_t{0}));
    // Dereferenced without a check, which relies on every even name holding an integer flag.
    sum += value->IntegerValue();
    i = (i + 2) % kFlags;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_SnapshotNumberRead);

void BM_SnapshotStringRead(benchmark::State& state) {
  const BRDBrindleFlagsSnapshot& snapshot = Snapshot();
  // Starts at 1 so the walk stays on odd indices, the string flags; e.g. flag_1 gives "value 1"
  // and adds 7 to length.
  size_t i = 1;
  size_t length = 0;
  for (auto _ : state) {
    std::optional<std::string> value =
        snapshot.stringForFlagName(Names()[i], std::nullopt);
    length += value->size();
    i = (i + 2) % kFlags;
  }
  benchmark::DoNotOptimize(length);
}
BENCHMARK(BM_SnapshotStringRead);

void BM_SnapshotMissingRead(benchmark::State& state) {
  const BRDBrindleFlagsSnapshot& snapshot = Snapshot();
  // This name is not among Names(), so every lookup misses and falls to the passed default of 1.
  const std::string missing = "com.example.feature.absent";
  int64_t sum = 0;
  for (auto _ : state) {
    sum += snapshot.numberForFlagName(missing, platform::Value(int64_t{1}))
               ->IntegerValue();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_SnapshotMissingRead);

}  // namespace

int main(int argc, char** argv) {
  // Each snapshot read is compared with the plain map lookup on CPU time per iteration, the
  // RatioTime default.
  return bench::RunWithRatios(argc, argv,
                              {{"BM_SnapshotNumberRead", "BM_RawMapLookup"},
                               {"BM_SnapshotStringRead", "BM_RawMapLookup"},
                               {"BM_SnapshotMissingRead", "BM_RawMapLookup"}});
}
