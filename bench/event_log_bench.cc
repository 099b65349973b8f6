// Appends of one 100-byte event to a mapping's spool file: into an empty
// spool, into one at three quarters of its cap, and into one at its cap
// (where the oldest events have to go); as the raw primitive, one write(2) of
// the same framed bytes to a file opened for it. Wall time: the work is
// file-system calls.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "platform/event_log/event_log.h"
#include "platform/foundation/file_manager.h"

namespace {

const std::string& Folder() {
  static const auto* folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "event_log_bench.XXXXXX")
            .string();
    if (::mkdtemp(pattern.data()) == nullptr) abort();
    return new std::string(pattern);
  }();
  return *folder;
}

class BytesPayload final : public platform::EventLogPayload {
 public:
  explicit BytesPayload(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string data() const override { return bytes_; }

 private:
  const std::string bytes_;
};

platform::EventLogEvent Event() {
  platform::EventLogEvent event;
  event.qosTier = 1;
  event.eventCode = 180;
  event.payload = std::make_shared<BytesPayload>(std::string(100, 'p'));
  return event;
}

// A transport of its own mapping, spooling under the bench's folder.
struct Spool {
  explicit Spool(const std::string& id)
      : transport(platform::EventLogTransport::Create({id, {}, 1000})),
        path(platform::SpoolFilePath(transport->settings())) {}
  std::shared_ptr<platform::EventLogTransport> transport;
  std::string path;
};

off_t SizeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

void BM_RawAppend(benchmark::State& state) {
  platform::EventLogRecord record;
  record.mappingId = "raw";
  record.payload = std::string(100, 'p');
  const std::string encoded = platform::EncodeEventLogRecord(record);
  const std::string framed =
      std::string(1, static_cast<char>(encoded.size())) + encoded;
  const std::string path = Folder() + "/raw";
  for (auto _ : state) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, framed.data(), framed.size()) !=
                      static_cast<ssize_t>(framed.size())) {
      state.SkipWithError("cannot append to the raw file");
    }
    if (fd >= 0) ::close(fd);
  }
  ::unlink(path.c_str());
}
BENCHMARK(BM_RawAppend)->UseRealTime();

void BM_AppendToEmptySpool(benchmark::State& state) {
  platform::ScopedHomeDirectory home(Folder());
  const Spool spool("empty");
  const platform::EventLogEvent event = Event();
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink(spool.path.c_str());
    state.ResumeTiming();
    spool.transport->sendTelemetryEvent(event);
  }
  if (SizeOf(spool.path) <= 0) state.SkipWithError("nothing was spooled");
}
BENCHMARK(BM_AppendToEmptySpool)->UseRealTime();

// Plain appends to a spool as full as one that just made room: what each
// append pays to find where the spool's records end, without making room.
void BM_AppendAtThreeQuartersOfCap(benchmark::State& state) {
  platform::ScopedHomeDirectory home(Folder());
  const Spool spool("three_quarters");
  const platform::EventLogEvent event = Event();
  off_t size = 0;
  while (size < static_cast<off_t>(platform::kEventLogSpoolCapBytes / 4 * 3)) {
    spool.transport->sendTelemetryEvent(event);
    size = SizeOf(spool.path);
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (::truncate(spool.path.c_str(), size) != 0) {
      state.SkipWithError("cannot cut the spool back");
    }
    state.ResumeTiming();
    spool.transport->sendTelemetryEvent(event);
  }
}
BENCHMARK(BM_AppendAtThreeQuartersOfCap)->UseRealTime();

// Every iteration appends to a spool that is full: the figure takes in what
// making room costs, spread over the appends it serves.
void BM_AppendAtCap(benchmark::State& state) {
  platform::ScopedHomeDirectory home(Folder());
  const Spool spool("full");
  const platform::EventLogEvent event = Event();
  // Filled until an append had to make room.
  for (off_t last = 0;;) {
    spool.transport->sendTelemetryEvent(event);
    const off_t size = SizeOf(spool.path);
    if (size <= last) break;
    last = size;
  }
  for (auto _ : state) spool.transport->sendTelemetryEvent(event);
  if (SizeOf(spool.path) >
      static_cast<off_t>(platform::kEventLogSpoolCapBytes)) {
    state.SkipWithError("the spool passed its cap");
  }
}
BENCHMARK(BM_AppendAtCap)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int result = bench::RunWithRatios(
      argc, argv,
      {{"BM_AppendToEmptySpool/real_time", "BM_RawAppend/real_time"},
       {"BM_AppendAtCap/real_time", "BM_AppendToEmptySpool/real_time"},
       {"BM_AppendAtCap/real_time", "BM_AppendAtThreeQuartersOfCap/real_time"}},
      bench::RatioTime::kReal);
  std::filesystem::remove_all(Folder());
  return result;
}
