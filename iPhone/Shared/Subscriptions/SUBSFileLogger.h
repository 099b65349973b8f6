#ifndef IPHONE_SHARED_SUBSCRIPTIONS_SUBSFILELOGGER_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_SUBSFILELOGGER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "iPhone/Shared/Subscriptions/IPCPacketTunnelProvider.h"
#include "iPhone/Shared/Subscriptions/ZarnLogSink.h"
#include "platform/foundation/error.h"

// Takes log lines one at a time. Inside the extension (the main bundle's
// Info.plist has "NetworkExtension") it writes nothing and forwards each line
// to the containing app over the XPC channel. Anywhere else it appends the
// lines to rotating files "<base path><start time>" of at most maxFileSize
// counted bytes (line bytes, not the line breaks), at most maxFileCount of
// them, the oldest deleted first.
//
// Only files named the base name followed by a decimal number, directly in
// the log folder, count as the logger's: nothing else there is listed,
// rotated away or cleared. New files get names strictly above every name in
// use, so the order of names is the order of starting even when the clock is
// coarse or set back.
//
// The file work holds one lock, so lines from several threads land whole and
// in lock order. The logger never logs itself: its lines would come
// back to it.
class SUBSFileLogger final : public privacy::tundra::ZarnLogging {
 public:
  static constexpr uint64_t kDefaultMaxFileSize = 5120;
  static constexpr uint64_t kDefaultMaxFileCount = 100;

  // What the logger reads besides its folder: the wall clock (file names)
  // and the channel lines are forwarded to inside the extension (the shared
  // listener when null).
  struct Environment {
    std::function<absl::Time()> now;
    std::shared_ptr<IPCPacketTunnelProvider> listener;
  };

  // The logger of "Log" in Application Support with the default limits;
  // null when that folder cannot be had.
  static std::shared_ptr<SUBSFileLogger> sharedInstance();

  // initWithBaseURL:maxFileSize:maxFileCount: then resetLoggerStates.
  explicit SUBSFileLogger(std::string baseURL,
                          int32_t maxFileSize = kDefaultMaxFileSize,
                          int32_t maxFileCount = kDefaultMaxFileCount,
                          Environment environment = {});

  platform::ErrorPtr log(const std::string& message) override;
  // All log files' contents, oldest first; nothing when not UTF-8.
  std::optional<std::string> fetchLogs();
  // Deletes the log files; the last deletion's failure, if any.
  platform::ErrorPtr clearLogs();

  // The files, oldest first, and the newest one's counted bytes (tests).
  std::vector<std::string> sortedPaths() const;
  uint64_t currentFileSize() const;

 private:
  void resetLoggerStatesLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The logger's files in the folder, oldest first; nothing when the folder
  // cannot be listed.
  std::optional<std::vector<std::string>> readSortedPaths() const;
  void createNewLogFileLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const std::string baseURL_;
  const std::string folder_;
  const std::string baseName_;
  const uint64_t maxFileSize_;
  const uint64_t maxFileCount_;
  Environment environment_;

  mutable base::Mutex mu_;
  uint64_t currentFileSize_ ABSL_GUARDED_BY(mu_) = 0;
  std::vector<std::string> sortedPaths_ ABSL_GUARDED_BY(mu_);
  // The start time of the newest name given, in microseconds since 1970.
  int64_t lastStamp_ ABSL_GUARDED_BY(mu_) = 0;
};

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_SUBSFILELOGGER_H_
