/*
 * Runs the typed logging front end. The level methods take callbacks. Emit calls the callbacks and
 * merges the metadata with the logger's own. It fills in the thread name and queue label of the
 * calling thread unless the site gives them. The static log then converts everything into a
 * VSPLogMessage for the shared multiplexer. Debug lines stop before any callback runs: debug() is
 * empty, and the instance log() drops that level.
 */
#include "Shared/Logging/Logger.h"

#include <memory>
#include <utility>

#include "Shared/Logging/VSPCurrentDispatchQueueLabel.h"
#include "Shared/Logging/VSPLogConstantString.h"
#include "Shared/Logging/VSPLogMultiplexer.h"
#include "absl/strings/str_join.h"
#include "platform/foundation/thread.h"

namespace logging {

LogSite LogSite::Here(const char* file, const char* function, unsigned line) {
  LogSite site;
  site.file = file;
  site.function = function;
  site.line = line;
  return site;
}

LogSite LogSite::WithThread(
    std::optional<std::string> threadName,
    std::optional<std::string> dispatchQueueLabel) const {
  LogSite site = *this;
  // The flag makes the given values win even when they are none: WithThread(nullopt, nullopt) logs
  // with no thread name, rather than the current one.
  site.threadGiven = true;
  site.threadName = std::move(threadName);
  site.dispatchQueueLabel = std::move(dispatchQueueLabel);
  return site;
}

Logger::Logger(std::optional<std::string> obfuscatedAmbrelID,
               std::optional<std::string> component, platform::ErrorPtr cause,
               std::optional<std::vector<std::string>> callstack) {
  // A default Logger has no metadata at all, so makeMetadata passes each line's metadata through
  // unchanged.
  if (obfuscatedAmbrelID.has_value() || component.has_value() ||
      cause != nullptr || callstack.has_value()) {
    metadata_.emplace(std::move(obfuscatedAmbrelID), std::move(component),
                      std::move(cause), std::move(callstack));
  }
}

std::optional<std::string> Logger::obfuscatedAmbrelID() const {
  return metadata_ ? metadata_->obfuscatedAmbrelID() : std::nullopt;
}

void Logger::setObfuscatedAmbrelID(std::optional<std::string> value) {
  // Each setter creates an empty metadata first, so even setting none moves makeMetadata onto its
  // merge path.
  if (!metadata_) metadata_.emplace();
  metadata_->setObfuscatedAmbrelID(std::move(value));
}

std::optional<std::string> Logger::component() const {
  return metadata_ ? metadata_->component() : std::nullopt;
}

void Logger::setComponent(std::optional<std::string> value) {
  if (!metadata_) metadata_.emplace();
  metadata_->setComponent(std::move(value));
}

platform::ErrorPtr Logger::cause() const {
  return metadata_ ? metadata_->cause() : nullptr;
}

void Logger::setCause(platform::ErrorPtr value) {
  if (!metadata_) metadata_.emplace();
  metadata_->setCause(std::move(value));
}

std::optional<std::vector<std::string>> Logger::callstack() const {
  return metadata_ ? metadata_->callstack() : std::nullopt;
}

void Logger::setCallstack(std::optional<std::vector<std::string>> value) {
  if (!metadata_) metadata_.emplace();
  metadata_->setCallstack(std::move(value));
}

std::optional<LogMetadata> Logger::makeMetadata(
    const std::optional<LogMetadata>& using_) const {
  // With logger component "Network", and a line's metadata with component "Sync" and a cause, the
  // merge gives component "Sync", that cause, and the logger's account.
  if (!metadata_.has_value()) return using_;
  if (!using_.has_value()) return metadata_;
  return metadata_->applying(&*using_);
}

// Does nothing, so none of the callbacks is called for a debug line.
void Logger::debug(MessageFn, MetadataFn, StackTraceFn, const LogSite&) const {}

void Logger::info(MessageFn message, MetadataFn metadata,
                  StackTraceFn stackTrace, const LogSite& site) const {
  Emit(VSPLogLevelInfo, message, metadata, stackTrace, site);
}

void Logger::error(MessageFn message, MetadataFn metadata,
                   StackTraceFn stackTrace, const LogSite& site) const {
  Emit(VSPLogLevelError, message, metadata, stackTrace, site);
}

void Logger::fault(MessageFn message, MetadataFn metadata,
                   StackTraceFn stackTrace, const LogSite& site) const {
  Emit(VSPLogLevelFault, message, metadata, stackTrace, site);
}

void Logger::assert_(bool condition, MessageFn message, MetadataFn metadata,
                     StackTraceFn stackTrace, const LogSite& site) const {
  // Returns before any callback is called.
  if (condition) return;
  Emit(VSPLogLevelFault, message, metadata, stackTrace, site);
}

void Logger::log(VSPLogLevel level, MessageFn message, MetadataFn metadata,
                 StackTraceFn stackTrace, const LogSite& site) const {
  // Only this entry point drops debug; the static log accepts every level.
  if (level == VSPLogLevelDebug) return;
  Emit(level, message, metadata, stackTrace, site);
}

void Logger::Emit(VSPLogLevel level, MessageFn message, MetadataFn metadata,
                  StackTraceFn stackTrace, const LogSite& site) const {
  // The callbacks run once each, in this order: message, metadata, stack trace.
  const LogMessage made = message();
  const std::optional<LogMetadata> merged = makeMetadata(metadata());
  const std::optional<std::vector<std::string>> trace = stackTrace();
  log(level, made, merged, trace, site.file, site.function, site.line,
      site.threadGiven ? site.threadName : platform::CurrentThreadName(),
      site.threadGiven ? site.dispatchQueueLabel
                       : VSPCurrentDispatchQueueLabel());
}

void Logger::log(VSPLogLevel level, const LogMessage& message,
                 const std::optional<LogMetadata>& metadata,
                 const std::optional<std::vector<std::string>>& stackTrace,
                 absl::string_view file, absl::string_view function,
                 uint64_t line, std::optional<std::string> threadName,
                 std::optional<std::string> dispatchQueueLabel) {
  // Stays null when the line has no metadata.
  VSPLogMetadata::Ptr log_metadata;
  if (metadata.has_value()) log_metadata = MakeVSPLogMetadata(*metadata);
  std::optional<VSPSafeParameterMap> parameters;
  // Without parameters the map is left as none, not empty; otherwise it is keyed by position, 0 to
  // n-1.
  if (!message.parameters().empty()) {
    parameters.emplace();
    for (size_t i = 0; i < message.parameters().size(); ++i)
      parameters->emplace(i, SafeStringParameter(message.parameters()[i]));
  }
  // The format is the segments joined: "Unable to clear logs: ", "%@", "." gives "Unable to clear
  // logs: %@.".
  const VSPLogConstantString format(
      absl::StrJoin(message.staticFormatSegments(), ""));
  std::shared_ptr<const VSPLogCallstack> callstack;
  if (stackTrace.has_value())
    callstack = std::make_shared<const VSPLogSymbolCallstack>(*stackTrace);
  VSPLogMultiplexer::sharedInstance()->logWithMessage(
      std::make_shared<const VSPLogMessage>(
          level, format.string(), message.fullyFormattedString(),
          std::string(file), std::string(function), line, std::move(threadName),
          std::move(dispatchQueueLabel), std::move(callstack),
          std::move(parameters), std::move(log_metadata)));
}

}  // namespace logging
