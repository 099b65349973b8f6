#ifndef IPHONE_SHARED_SUBSCRIPTIONS_ANALYTICS_FILELOGGER_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_ANALYTICS_FILELOGGER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Shared/Logging/VSPFileLogger.h"
#include "Shared/Logging/VSPLogFilter.h"
#include "Shared/Logging/VSPLogger.h"
#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "platform/foundation/error.h"
#include "platform/foundation/file_manager.h"

// The app log module of the extension host and its file logger.
namespace analytics {

// The mode of the log files: only their owner reads and writes them.
inline constexpr uint16_t kLogFileMode = 0600;

// "2024-05-01 12:00:03 +0000 [INFO] info(_:):72: text": the date and time in
// UTC, the level's name, the function (nothing without one), the line and the
// text (nothing without one). The file logger adds the line break.
class FileLogFormatter final : public VSPLogFormatter {
 public:
  explicit FileLogFormatter(std::function<absl::Time()> now = absl::Now)
      : now_(std::move(now)) {}
  std::optional<std::string> formattedLogMessage(
      const VSPLogMessage& message) const override;

 private:
  const std::function<absl::Time()> now_;
};

// The log folder: "<bundle identifier>.logsRepo" in the user's Caches folder,
// both made when missing. A main bundle without identifier is a broken
// installation: the process stops with "Could not get main bundle ID".
platform::ErrorPtr urlForLogDirectory(const platform::FileManager& files,
                                      std::string* path);
// Moves `current` to `previous` (replacing an older previous file) and makes an
// empty `current`; with no current file, only makes the empty one.
platform::ErrorPtr rotateLogFiles(const platform::FileManager& files,
                                  const std::string& current,
                                  const std::string& previous);
// Removes `path`; an item that is not there counts as removed.
platform::ErrorPtr removeItemIfNecessary(const platform::FileManager& files,
                                         const std::string& path);

// Writes every structured line to "current.log" in the log folder, keeping the
// file of the previous run as "previous.log": each FileLogger made rotates the
// two. Logging and dumpLogs may run on any threads at once: a dump waits for
// the lines being written and lines wait for the dump, so each line lands
// either before the clear (and is cleared) or whole in the new file.
class FileLogger final : public VSPSyncLogger {
 public:
  // The initializer: finds (and makes) the log folder, rotates the files and
  // opens the current one. Null with `*error` set when any step fails.
  static std::shared_ptr<FileLogger> Create(platform::ErrorPtr* error);

  // Lets every level through.
  std::shared_ptr<const VSPLogFilter> filter() const override {
    return log_filter_;
  }
  void logWithMessage(const VSPLogMessage::Ptr& message) override;

  // The previous file's text, then the current file's, joined by a line break;
  // a file that cannot be read as text is left out ("" with neither).
  std::string logs() const;
  // Removes both files and starts an empty current file with a new file
  // logger. On failure the old file logger stays; the files may be partly
  // removed.
  platform::ErrorPtr dumpLogs();

  const std::string& currentLogFile() const { return current_log_file_; }
  const std::string& previousLogFile() const { return previous_log_file_; }

  FileLogger(std::shared_ptr<const VSPLogFilter> logFilter, std::string current,
             std::string previous, std::shared_ptr<VSPFileLogger> logger);

 private:
  static std::shared_ptr<VSPFileLogger> OpenCurrent(
      const std::string& path, std::shared_ptr<const VSPLogFilter> filter,
      platform::ErrorPtr* error);

  const platform::FileManager& file_manager_;
  const std::shared_ptr<const VSPLogFilter> log_filter_;
  const std::string current_log_file_;
  const std::string previous_log_file_;
  mutable absl::Mutex mu_;  // shared while logging, exclusive while dumping
  std::shared_ptr<VSPFileLogger> logger_ ABSL_GUARDED_BY(mu_);
};

}  // namespace analytics

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_ANALYTICS_FILELOGGER_H_
