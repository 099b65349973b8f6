/*
 * Writes log messages to current.log in a per-app cache folder and keeps the file from before the
 * last rotation as previous.log. Create finds or makes the folder, moves current to previous, then
 * opens a file logger on a fresh current file; if any of these steps fails, it gives null and the
 * error. logWithMessage writes under a shared lock, while dumpLogs takes the lock exclusively to
 * delete both files, rotate again and swap in a new logger, so no write runs during the swap.
 * logs() reads the files without the lock.
 */
#include "iPhone/Shared/Subscriptions/Analytics/FileLogger.h"

#include <utility>
#include <vector>

#include "absl/log/log.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/utf8.h"

namespace analytics {
namespace {

// How often a rotation removes a previous file that keeps coming back before it
// gives up (another process writing the same folder).
constexpr int kRotationAttempts = 3;

// Whether file contents read as text: UTF-8 without NUL characters.
bool IsText(const std::string& contents) {
  // Rejects contents that hold a NUL byte or fail UTF-8 conversion, so logs() skips binary or
  // damaged files.
  return contents.find('\0') == std::string::npos &&
         platform::StringWithUTF8String(contents.c_str()).has_value();
}

}  // namespace

std::optional<std::string> FileLogFormatter::formattedLogMessage(
    const VSPLogMessage& message) const {
  // Produces "<UTC time> +0000 [<level>] <function>:<line>: <text>", taking the time from now_()
  // and leaving an absent function or text empty.
  return absl::StrCat(
      absl::FormatTime("%Y-%m-%d %H:%M:%S +0000", now_(), absl::UTCTimeZone()),
      " [", VSPLogLevelName(message.level()), "] ",
      message.function().value_or(""), ":", message.line(), ": ",
      message.formattedString().value_or(""));
}

platform::ErrorPtr urlForLogDirectory(const platform::FileManager& files,
                                      std::string* path) {
  std::string caches;
  if (platform::ErrorPtr error =
          files.URLForDirectory(platform::SearchPathDirectory::kCachesDirectory,
                                /*create=*/true, &caches)) {
    return error;
  }
  const std::string identifier = platform::Bundle::Main()->identifier();
  // A missing bundle identifier ends the process, because the folder name is built from it.
  if (identifier.empty()) LOG(FATAL) << "Could not get main bundle ID";
  std::string folder = absl::StrCat(caches, "/", identifier, ".logsRepo");
  if (platform::ErrorPtr error = files.createDirectoryAtPath(
          folder, /*withIntermediateDirectories=*/true)) {
    return error;
  }
  *path = std::move(folder);
  return nullptr;
}

platform::ErrorPtr rotateLogFiles(const platform::FileManager& files,
                                  const std::string& current,
                                  const std::string& previous) {
  platform::ErrorPtr error;
  // Moves current onto previous. When previous already exists the move fails, so it removes
  // previous and tries again, up to three times, then returns the last such error. Any other error
  // is returned at once.
  for (int attempt = 0; attempt < kRotationAttempts; ++attempt) {
    error = files.moveItemAtPath(current, previous);
    // A missing current file counts as success, since there is nothing to keep, and an empty
    // current file is created.
    if (error == nullptr ||
        platform::IsFileError(error, platform::kFileNoSuchFileError)) {
      // Its result does not matter: opening the file creates it as well.
      files.createFileAtPath(current, "", kLogFileMode);
      return nullptr;
    }
    if (!platform::IsFileError(error, platform::kFileWriteFileExistsError))
      return error;
    if (platform::ErrorPtr removal = removeItemIfNecessary(files, previous))
      return removal;
  }
  return error;
}

platform::ErrorPtr removeItemIfNecessary(const platform::FileManager& files,
                                         const std::string& path) {
  platform::ErrorPtr error = files.removeItemAtPath(path);
  // Removing a path that is already gone is not treated as an error.
  if (platform::IsFileError(error, platform::kFileNoSuchFileError))
    return nullptr;
  return error;
}

std::shared_ptr<FileLogger> FileLogger::Create(platform::ErrorPtr* error) {
  const platform::FileManager& files = platform::FileManager::defaultManager();
  std::string folder;
  platform::ErrorPtr failure = urlForLogDirectory(files, &folder);
  std::string current = absl::StrCat(folder, "/current.log");
  std::string previous = absl::StrCat(folder, "/previous.log");
  // Rotation and opening run only if no earlier step failed, so the first failure is the one
  // reported.
  if (failure == nullptr) failure = rotateLogFiles(files, current, previous);
  // Every level passes.
  auto filter = std::make_shared<const VSPLogMinimumLevelFilter>(1);
  std::shared_ptr<VSPFileLogger> logger;
  if (failure == nullptr) logger = OpenCurrent(current, filter, &failure);
  if (failure != nullptr) {
    if (error != nullptr) *error = std::move(failure);
    return nullptr;
  }
  return std::make_shared<FileLogger>(std::move(filter), std::move(current),
                                      std::move(previous), std::move(logger));
}

FileLogger::FileLogger(std::shared_ptr<const VSPLogFilter> logFilter,
                       std::string current, std::string previous,
                       std::shared_ptr<VSPFileLogger> logger)
    : file_manager_(platform::FileManager::defaultManager()),
      log_filter_(std::move(logFilter)),
      current_log_file_(std::move(current)),
      previous_log_file_(std::move(previous)),
      logger_(std::move(logger)) {}

std::shared_ptr<VSPFileLogger> FileLogger::OpenCurrent(
    const std::string& path, std::shared_ptr<const VSPLogFilter> filter,
    platform::ErrorPtr* error) {
  return VSPFileLogger::fileLoggerForLoggingAtPath(
      path, kLogFileMode, std::move(filter),
      std::make_shared<const FileLogFormatter>(), error);
}

void FileLogger::logWithMessage(const VSPLogMessage::Ptr& message) {
  // A reader lock lets callers log at the same time; only dumpLogs, holding the lock exclusively,
  // replaces logger_.
  absl::ReaderMutexLock lock(&mu_);
  if (logger_ != nullptr) logger_->logWithMessage(message);
}

std::string FileLogger::logs() const {
  std::vector<std::string> texts;
  // Reads the older text first; an unreadable or non-text file is left out, so the result may be
  // empty.
  for (const std::string* path : {&previous_log_file_, &current_log_file_}) {
    std::optional<std::string> text = file_manager_.contentsAtPath(*path);
    if (text.has_value() && IsText(*text)) texts.push_back(*std::move(text));
  }
  return absl::StrJoin(texts, "\n");
}

platform::ErrorPtr FileLogger::dumpLogs() {
  absl::MutexLock lock(&mu_);
  // Deletes both files first, so the rotation finds no current file and only creates an empty one.
  for (const std::string* path : {&current_log_file_, &previous_log_file_}) {
    if (!file_manager_.fileExistsAtPath(*path)) continue;
    if (platform::ErrorPtr error = file_manager_.removeItemAtPath(*path))
      return error;
  }
  if (platform::ErrorPtr error = rotateLogFiles(
          file_manager_, current_log_file_, previous_log_file_)) {
    return error;
  }
  platform::ErrorPtr error;
  std::shared_ptr<VSPFileLogger> logger =
      OpenCurrent(current_log_file_, log_filter_, &error);
  // If opening fails, logger_ keeps the previous logger and the error is returned.
  if (logger == nullptr) return error;
  logger_ = std::move(logger);
  return nullptr;
}

}  // namespace analytics
