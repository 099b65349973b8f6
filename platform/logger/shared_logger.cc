#include "platform/logger/shared_logger.h"

#include <mutex>
#include <utility>

#include "platform/logger/writers.h"

namespace platform::logger {
namespace {

std::mutex& SharedMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Guarded by SharedMutex().
std::shared_ptr<Logger>& Installed() {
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
    std::lock_guard<std::mutex> lock(SharedMutex());
    if (Installed() != nullptr) return Installed();
  }
  return StderrLogger();
}

std::shared_ptr<Logger> SetSharedLogger(std::shared_ptr<Logger> logger) {
  std::lock_guard<std::mutex> lock(SharedMutex());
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
