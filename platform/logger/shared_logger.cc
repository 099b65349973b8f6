/*
 * Holds the process-wide logger: either an installed one guarded by a mutex, or else a stderr
 * logger in the standard layout, made once on first use. SharedLogger returns a shared_ptr copy,
 * so a caller keeps the logger it got even if SetSharedLogger swaps in another meanwhile. Log and
 * LogArgs look it up again on every call.
 */
#include "platform/logger/shared_logger.h"

#include <utility>

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"
#include "platform/logger/writers.h"

namespace platform::logger {
namespace {

base::Mutex& SharedMutex() {
  // Allocated and never freed, so the mutex still exists for logging during static destruction at
  // exit.
  static auto* mutex = new base::Mutex;
  return *mutex;
}

std::shared_ptr<Logger>& Installed()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(SharedMutex()) {
  static auto* logger = new std::shared_ptr<Logger>;
  return *logger;
}

const std::shared_ptr<Logger>& StderrLogger() {
  static const auto* logger = new std::shared_ptr<Logger>(
      Logger::MakeStandard(std::make_shared<StderrWriter>()));
  return *logger;
}

}  // namespace

std::shared_ptr<Logger> SharedLogger() {
  {
    base::MutexLock lock(SharedMutex());
    if (Installed() != nullptr) return Installed();
  }
  return StderrLogger();
}

std::shared_ptr<Logger> SetSharedLogger(std::shared_ptr<Logger> logger) {
  base::MutexLock lock(SharedMutex());
  std::swap(Installed(), logger);
  return logger;
}

void LogArgs(Level level, const char* function, absl::string_view format,
             absl::Span<const FormatArg> args) {
  SharedLogger()->logWithFunction(function, format, args, level);
}

ScopedSharedLogger::ScopedSharedLogger(std::shared_ptr<Logger> logger)
    : previous_(SetSharedLogger(std::move(logger))) {}

ScopedSharedLogger::~ScopedSharedLogger() {
  SetSharedLogger(std::move(previous_));
}

}  // namespace platform::logger
