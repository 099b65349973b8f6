// Logs before and after absl::InitializeLog(); a sink echoes what it receives
// to stdout. Run by startup_test.cc.

#include <cstdio>
#include <string>

#include "absl/log/initialize.h"
#include "absl/log/internal/log_format.h"
#include "absl/log/log.h"
#include "absl/log/log_sink.h"
#include "absl/log/log_sink_registry.h"

namespace {

class StdoutSink final : public absl::LogSink {
 public:
  void Send(const absl::LogEntry& entry) override {
    std::printf("sink: %s\n", std::string(entry.text_message()).c_str());
  }
};

}  // namespace

// The raw prefix of `unix_micros`, printed to stdout.
void PrintRawPrefix(int64_t unix_micros) {
  char storage[64];
  absl::Span<char> buf(storage);
  const size_t n = absl::log_internal::FormatLogPrefix(
      absl::LogSeverity::kInfo, absl::FromUnixMicros(unix_micros), 7, "a.cc",
      1, absl::log_internal::PrefixFormat::kRaw, buf);
  std::printf("raw: %.*s\n", static_cast<int>(n), storage);
}

int main() {
  // Nothing has loaded the local time zone yet: raw prefixes are in UTC.
  PrintRawPrefix(951786123000000);  // 2000-02-29 01:02:03 UTC.
  PrintRawPrefix(-500000);          // Half a second before 1970.
  StdoutSink sink;
  absl::AddLogSink(&sink);
  LOG(INFO) << "before init info";
  absl::InitializeLog();
  LOG(INFO) << "after init info";
  LOG(WARNING) << "after init warning";
  LOG(ERROR) << "after init error";
  absl::InitializeLog();  // A second call changes nothing.
  LOG(ERROR) << "after second init error";
  absl::RemoveLogSink(&sink);
  return 0;
}
