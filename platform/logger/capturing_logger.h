#ifndef PLATFORM_LOGGER_CAPTURING_LOGGER_H_
#define PLATFORM_LOGGER_CAPTURING_LOGGER_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/logger/logger.h"
#include "platform/logger/shared_logger.h"

namespace platform::logger {

// A logger that records every call of its logging entry and writes nothing, for
// tests:
//
//   auto capture = std::make_shared<platform::logger::CapturingLogger>();
//   platform::logger::ScopedSharedLogger shared(capture);
//   client.refresh();
//   EXPECT_THAT(capture->texts(), Contains("[RVClient refresh] no token"));
//
// Thread-safe.
class CapturingLogger : public Logger {
 public:
  struct Call {
    std::optional<std::string> function;
    std::string format;
    std::vector<std::string> arguments;  // each as "%@" prints it
    std::string text;                    // the format applied to them
    Level level = Level::kUnspecified;
  };

  void logWithFunction(const char* function, absl::string_view format,
                       absl::Span<const FormatArg> args, Level level) override;

  std::vector<Call> calls() const;
  // The texts of the calls, each led by "<function> " when it has one.
  std::vector<std::string> texts() const;
  void Clear();

 private:
  mutable absl::Mutex mu_;
  std::vector<Call> calls_ ABSL_GUARDED_BY(mu_);
};

}  // namespace platform::logger

#endif  // PLATFORM_LOGGER_CAPTURING_LOGGER_H_
