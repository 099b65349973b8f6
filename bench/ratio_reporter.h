// A console reporter that also prints, after the table, each benchmark's time
// per iteration as a ratio to the raw primitive it builds on, measured in the
// same run.

#ifndef BENCH_RATIO_REPORTER_H_
#define BENCH_RATIO_REPORTER_H_

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "benchmark/benchmark.h"

namespace bench {

// Which time the ratios compare: CPU time of the benchmark's thread, or wall
// time for work that other threads do while it waits (a queue's, say).
enum class RatioTime { kCpu, kReal };

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Pairs of benchmark names (with their arguments, as in the table): ours,
  // then the primitive.
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs,
                         RatioTime time = RatioTime::kCpu)
      : pairs_(std::move(pairs)), time_(time) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        nanoseconds_[run.benchmark_name()] =
            (time_ == RatioTime::kCpu ? run.GetAdjustedCPUTime()
                                      : run.GetAdjustedRealTime()) *
            NanosecondsPer(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Ratios above 1 mean ours takes longer.
  void PrintRatios() const {
    std::printf("\nTime relative to the raw primitive, same run:\n");
    for (const auto& [ours, raw] : pairs_) {
      const auto a = nanoseconds_.find(ours);
      const auto b = nanoseconds_.find(raw);
      if (a == nanoseconds_.end() || b == nanoseconds_.end() || b->second == 0)
        continue;
      std::printf("  %-40s %10.1f ns vs %-36s %10.1f ns = %5.2f\n",
                  ours.c_str(), a->second, raw.c_str(), b->second,
                  a->second / b->second);
    }
  }

 private:
  static double NanosecondsPer(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1;
      case benchmark::kMicrosecond:
        return 1e3;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kSecond:
        return 1e9;
    }
    return 1;
  }

  std::vector<std::pair<std::string, std::string>> pairs_;
  RatioTime time_;
  std::map<std::string, double> nanoseconds_;
};

// Runs the benchmarks selected on the command line with a RatioReporter; the
// body of main.
inline int RunWithRatios(int argc, char** argv,
                         std::vector<std::pair<std::string, std::string>> pairs,
                         RatioTime time = RatioTime::kCpu) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(pairs), time);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench

#endif  // BENCH_RATIO_REPORTER_H_
