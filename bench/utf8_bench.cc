// The UTF-8 structural check and ToLower beside ICU doing the same work,
// measured in the same run.
//
// Run: build/<preset>/bench/utf8_bench [--benchmark_min_time=1]
// After the usual table it prints each figure in GB/s and as a ratio to ICU: a
// plain U8_NEXT loop for the check (also for the Cord forms, which check the
// same bytes split into chunks of 1 byte, 16 bytes and 4 KiB), and
// ucasemap_utf8ToLower for lowercasing. Texts are 64 KiB of ASCII, Latin
// (mostly ASCII with accented letters), CJK (3-byte characters) and a mix that
// adds 4-byte characters.

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "absl/strings/cord.h"
#include "absl/strings/cord_test_helpers.h"
#include "benchmark/benchmark.h"
#include "util/utf8/case_conversion.h"
#include "util/utf8/utf8_validity.h"

namespace {

// Each text is built to at most this many bytes. The ratios divide throughput by throughput, so
// the exact size only has to be the same for both sides.
constexpr size_t kTextBytes = 64 * 1024;
const char* const kTexts[] = {"ascii", "latin", "cjk", "mixed"};

// Appends whole copies of `unit` only while the next copy still fits, so no multi-byte character
// is cut. Example: the 57-byte ASCII unit fits 1149 times, giving 65493 bytes.
std::string Repeat(const std::string& unit) {
  std::string s;
  while (s.size() + unit.size() <= kTextBytes) s += unit;
  return s;
}

// Builds all four texts on the first call, inside a static initializer, so the build is never
// timed. Indexes 0 to 3 follow the order of kTexts.
const std::string& Text(int which) {
  static const std::string* texts = [] {
    // The array is static so the pointer the lambda returns stays valid after the lambda ends.
    static std::string t[4] = {
        Repeat("The Quick Brown Fox Jumps Over The Lazy Dog, 0123456789. "),
        Repeat(
            "Voil\xC3\xA0 l'\xC3\xA9t\xC3\xA9 \xC3\xA0 Z\xC3\xBCrich: \xC3\x87"
            "A CO\xC3\x9BTE CH\xC3\x88R. "),
        Repeat("\xE4\xB8\xAD\xE6\x96\x87\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\xB2"
               "\xE3\x82\x89\xE3\x81\x8C\xE3\x81\xAA"
               "\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A\xED\x95\x9C"
               "\xEA\xB8\x80"),
        Repeat("Mixed \xC3\x89t\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 "
               "\xF0\x9F\x98\x80 \xD0\x9F\xD0\xA0\xD0\x98 ABC "),
    };
    return t;
  }();
  return texts[which];
}

// U8_NEXT decodes one code point and advances i past it. It gives a negative c for an ill-formed
// sequence, so the first bad sequence returns false. An empty string returns true.
bool IcuValid(const std::string& s) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// range(0) picks the text. DoNotOptimize keeps the result so the call is not dropped. Counting the
// whole text per iteration is what lets the library report bytes_per_second.
void BM_Check(benchmark::State& state) {
  const std::string& s = Text(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(UniLib::IsStructurallyValid(s));
  state.SetBytesProcessed(state.iterations() * s.size());
}

void BM_IcuCheck(benchmark::State& state) {
  const std::string& s = Text(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(IcuValid(s));
  state.SetBytesProcessed(state.iterations() * s.size());
}

// The mixed text as a Cord of chunks of range(0) bytes.
void BM_CordCheck(benchmark::State& state) {
  // The mixed text is cut with substr into pieces of `chunk` bytes, the last one possibly shorter.
  // With 1- or 16-byte chunks, multi-byte characters straddle chunk boundaries. The cord is built
  // before the loop, so only the check is timed.
  const std::string& s = Text(3);
  const size_t chunk = state.range(0);
  std::vector<std::string> parts;
  for (size_t i = 0; i < s.size(); i += chunk)
    parts.push_back(s.substr(i, chunk));
  const absl::Cord cord = absl::MakeFragmentedCord(parts);
  for (auto _ : state)
    benchmark::DoNotOptimize(UniLib::IsStructurallyValid(cord));
  state.SetBytesProcessed(state.iterations() * s.size());
}

void BM_ToLower(benchmark::State& state) {
  const std::string& s = Text(state.range(0));
  // Gives twice the input's bytes of room, so output that grows in length while lowercasing still
  // fits.
  std::string out(s.size() * 2, '\0');
  for (auto _ : state) {
    int consumed, written;
    UniLib::ToLower(s.data(), static_cast<int>(s.size()), out.data(),
                    static_cast<int>(out.size()), &consumed, &written);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(state.iterations() * s.size());
}

void BM_IcuToLower(benchmark::State& state) {
  const std::string& s = Text(state.range(0));
  std::string out(s.size() * 2, '\0');
  UErrorCode status = U_ZERO_ERROR;
  // Opened once with the root locale ("") and no options, outside the loop, so only the conversion
  // is timed.
  UCaseMap* csm = ucasemap_open("", 0, &status);
  for (auto _ : state) {
    // ICU calls return at once when the status already holds an error, so it is reset before each
    // call.
    status = U_ZERO_ERROR;
    benchmark::DoNotOptimize(ucasemap_utf8ToLower(
        csm, out.data(), static_cast<int32_t>(out.size()), s.data(),
        static_cast<int32_t>(s.size()), &status));
  }
  ucasemap_close(csm);
  state.SetBytesProcessed(state.iterations() * s.size());
}

// DenseRange(0, 3) runs args 0 to 3 under names such as "BM_Check/2", which PrintRatios looks up.
BENCHMARK(BM_Check)->DenseRange(0, 3);
BENCHMARK(BM_IcuCheck)->DenseRange(0, 3);
BENCHMARK(BM_CordCheck)->Arg(1)->Arg(16)->Arg(4096);
BENCHMARK(BM_ToLower)->DenseRange(0, 3);
BENCHMARK(BM_IcuToLower)->DenseRange(0, 3);

// Keeps each run's throughput so that the ratios can be printed after the
// table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps only plain iteration runs that did not fail, so aggregate rows such as a mean are
  // skipped. A later run with the same name overwrites the stored figure. The runs are then passed
  // on unchanged, so the usual table still prints.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end())
        bytes_per_second_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Must be called after RunSpecifiedBenchmarks. The names it builds must match those the library
  // gives the registered runs.
  void PrintRatios() const {
    std::printf("\nThroughput relative to ICU, same run:\n");
    for (int i = 0; i < 4; ++i) {
      const std::string arg = "/" + std::to_string(i);
      PrintRatio(std::string("check ") + kTexts[i], "BM_Check" + arg,
                 "BM_IcuCheck" + arg);
    }
    // Each Cord form is compared with ICU checking the same mixed text as one flat string (arg 3).
    for (int chunk : {1, 16, 4096}) {
      PrintRatio(
          "check mixed, Cord of " + std::to_string(chunk) + "-byte chunks",
          "BM_CordCheck/" + std::to_string(chunk), "BM_IcuCheck/3");
    }
    for (int i = 0; i < 4; ++i) {
      const std::string arg = "/" + std::to_string(i);
      PrintRatio(std::string("ToLower ") + kTexts[i], "BM_ToLower" + arg,
                 "BM_IcuToLower" + arg);
    }
  }

 private:
  // Prints nothing when either run is absent (for example filtered out) or ICU's figure is zero,
  // which avoids a division by zero. A ratio above 1 means faster than ICU: 3.0e9 against 1.5e9
  // prints 2.00.
  void PrintRatio(const std::string& label, const std::string& ours,
                  const std::string& icu) const {
    auto a = bytes_per_second_.find(ours);
    auto b = bytes_per_second_.find(icu);
    if (a == bytes_per_second_.end() || b == bytes_per_second_.end() ||
        b->second == 0)
      return;
    std::printf("  %-40s %6.2f GB/s vs ICU %6.2f GB/s = %.2f\n", label.c_str(),
                a->second / 1e9, b->second / 1e9, a->second / b->second);
  }

  // Bytes per second of each kept run, keyed by its benchmark name.
  std::map<std::string, double> bytes_per_second_;
};

}  // namespace

// The order matters: flags are parsed first (an unknown argument exits with 1), the benchmarks run
// through the reporter, the ratios print after the table, then the library shuts down.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
