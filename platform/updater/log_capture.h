#ifndef PLATFORM_UPDATER_LOG_CAPTURE_H_
#define PLATFORM_UPDATER_LOG_CAPTURE_H_

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "platform/logger/capturing_logger.h"
#include "platform/logger/level.h"
#include "platform/logger/shared_logger.h"

// For its lifetime, catches every line of the shared logger (and so every
// assertion report) instead of writing it: for tests.
//
//   RVLogCapture logs;
//   storage->fleetdeskToken();
//   EXPECT_TRUE(logs.Contains(platform::logger::Level::kInfo,
//                             "-[RVFleetdeskStorage loadDmTokenFromFile]",
//                             "No device management token."));
//   EXPECT_FALSE(logs.Mentions(token));
class RVLogCapture {
 public:
  using Call = platform::logger::CapturingLogger::Call;

  RVLogCapture();
  ~RVLogCapture();
  RVLogCapture(const RVLogCapture&) = delete;
  RVLogCapture& operator=(const RVLogCapture&) = delete;

  std::vector<Call> calls() const { return logger_->calls(); }
  // Each line as "<function> <text>" ("<text>" without a function).
  std::vector<std::string> lines() const { return logger_->texts(); }
  void Clear() { logger_->Clear(); }

  // Whether a line of `level` from `function` has exactly `text`.
  bool Contains(platform::logger::Level level, absl::string_view function,
                absl::string_view text) const;
  // How many lines hold `fragment` in their text.
  int Count(absl::string_view fragment) const;
  // Whether `secret` appears anywhere in a line: its function, format,
  // arguments or text.
  bool Mentions(absl::string_view secret) const;

 private:
  std::shared_ptr<platform::logger::CapturingLogger> logger_;
  platform::logger::ScopedSharedLogger installed_;
};

#endif  // PLATFORM_UPDATER_LOG_CAPTURE_H_
