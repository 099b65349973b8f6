// The named dispatch wrappers on their untraced path (no trace context manager
// bound, as in this program) beside the plain dispatch calls they wrap.

#include <atomic>
#include <memory>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDWrappers.h"
#include "platform/dispatch/dispatch.h"

namespace {

constexpr int kBatch = 256;

// Submits a batch of empty tasks to a serial queue and waits for the last.
template <typename Submit>
void AsyncBatch(benchmark::State& state, Submit submit) {
  std::shared_ptr<platform::Queue> queue =
      platform::SerialQueue::Create("bench.async");
  for (auto _ : state) {
    std::atomic<int> left{kBatch};
    platform::Semaphore done(0);
    for (int i = 0; i < kBatch; ++i) {
      submit(queue, [&left, done] {
        if (left.fetch_sub(1) == 1) done.Signal();
      });
    }
    done.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_PlainAsync(benchmark::State& state) {
  AsyncBatch(state, [](const std::shared_ptr<platform::Queue>& queue,
                       platform::Task task) { queue->Async(std::move(task)); });
}
BENCHMARK(BM_PlainAsync);

void BM_WrappedAsync(benchmark::State& state) {
  AsyncBatch(state, [](const std::shared_ptr<platform::Queue>& queue,
                       platform::Task task) {
    _chn_dispatch_async_named_cstr("bench", 5, queue, std::move(task));
  });
}
BENCHMARK(BM_WrappedAsync);

void BM_PlainSync(benchmark::State& state) {
  auto queue = platform::SerialQueue::Create("bench.sync");
  int counter = 0;
  for (auto _ : state) queue->Sync([&] { ++counter; });
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_PlainSync);

void BM_WrappedSync(benchmark::State& state) {
  auto queue = platform::SerialQueue::Create("bench.sync");
  int counter = 0;
  for (auto _ : state)
    _chn_dispatch_sync_named_cstr("bench", 5, *queue, [&] { ++counter; });
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_WrappedSync);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWithRatios(argc, argv,
                              {{"BM_WrappedAsync", "BM_PlainAsync"},
                               {"BM_WrappedSync", "BM_PlainSync"}});
}
