// Events written by the log writer into a temporary folder (queued, then
// serialised, framed and appended on the writer's queue) beside raw write(2)
// calls of the same framed bytes into a file of the same folder. Wall time:
// the writer's work runs on its own queue while the caller waits.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogWriter.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYSystemClock.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "google/protobuf/io/coded_stream.h"

namespace {

constexpr int kEventsPerBatch = 1000;
constexpr int64_t kLogSource = 42;

const std::string& Folder() {
  static const auto* folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "log_writer_bench.XXXXXX")
            .string();
    if (::mkdtemp(pattern.data()) == nullptr) abort();
    return new std::string(pattern);
  }();
  return *folder;
}

TLYTallylineLogEventRef Event() {
  auto event = std::make_shared<TLYTallylineLogEvent>(
      kLogSource, /*isAnonymous=*/false, *TLYSystemClock::systemClock());
  event->setExtensionData(std::string(100, 'p'));
  event->setEventCode(7);
  return event;
}

// The bytes the writer appends for one event: its varint length, then it.
std::string Framed(const TLYTallylineLogEvent& event) {
  const std::string bytes = event.toLogEventProto().SerializeAsString();
  std::string framed(google::protobuf::io::CodedOutputStream::VarintSize32(
                         static_cast<uint32_t>(bytes.size())),
                     '\0');
  google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(
      static_cast<uint32_t>(bytes.size()),
      reinterpret_cast<uint8_t*>(framed.data()));
  return framed + bytes;
}

void BM_RawWrite(benchmark::State& state) {
  const std::string framed = Framed(*Event());
  const std::string path = Folder() + "/raw";
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    state.SkipWithError("cannot open the raw file");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kEventsPerBatch; ++i) {
      if (::write(fd, framed.data(), framed.size()) !=
          static_cast<ssize_t>(framed.size())) {
        state.SkipWithError("write failed");
        break;
      }
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * kEventsPerBatch);
}
BENCHMARK(BM_RawWrite)->UseRealTime();

void BM_LogWriter(benchmark::State& state) {
  std::shared_ptr<TLYLogWriter> writer = TLYLogWriter::Create();
  const TLYClockRef clock = TLYSystemClock::systemClock();
  const TLYTallylineLogEventRef event = Event();
  for (auto _ : state) {
    for (int i = 0; i < kEventsPerBatch; ++i) {
      writer->writeLog(event, nullptr, Folder(), clock,
                       std::vector<TLYTransformerRef>{}, false, nullptr);
    }
    writer->waitForQueueToFinish();
  }
  writer->flush();
  state.SetItemsProcessed(state.iterations() * kEventsPerBatch);
}
BENCHMARK(BM_LogWriter)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int result = bench::RunWithRatios(
      argc, argv, {{"BM_LogWriter/real_time", "BM_RawWrite/real_time"}},
      bench::RatioTime::kReal);
  std::filesystem::remove_all(Folder());
  return result;
}
