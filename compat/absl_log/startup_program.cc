// Logs before and after absl::InitializeLog(); a sink echoes what it receives
// to stdout. Run by startup_test.cc.

#include <cstdio>
#include <string>

#include "absl/log/initialize.h"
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

int main() {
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
