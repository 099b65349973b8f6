#ifndef SHARED_LOGGING_LOGGER_H_
#define SHARED_LOGGING_LOGGER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Logging/LogMessage.h"
#include "Shared/Logging/LogMetadata.h"
#include "Shared/Logging/VSPLogLevel.h"
#include "absl/functional/function_ref.h"
#include "absl/strings/string_view.h"

namespace logging {

// Where a line is logged from. By default the caller's file, function and line;
// the thread name and dispatch-queue label are those of the calling thread when
// the line is logged, unless given.
struct LogSite {
  absl::string_view file;
  absl::string_view function;
  uint64_t line = 0;
  bool threadGiven = false;
  std::optional<std::string> threadName;
  std::optional<std::string> dispatchQueueLabel;

  // The place of the call that evaluates this default argument.
  static LogSite Here(const char* file = __builtin_FILE(),
                      const char* function = __builtin_FUNCTION(),
                      unsigned line = __builtin_LINE());
  LogSite WithThread(std::optional<std::string> threadName,
                     std::optional<std::string> dispatchQueueLabel) const;
};

// Logs typed messages at a level, with the metadata it carries merged into
// each line's. The message, metadata and stack trace come as callbacks, called
// only when the line is really logged: debug lines, an assertion that holds and
// log() at debug level call none of them.
//
//   logging::Logger logger(std::nullopt, "Network");
//   logger.error([&] { return logging::LogMessage("Lost the path"); });
//
// A Logger without metadata stands for the type-level operations: their lines
// carry the metadata callback's result as it is.
class Logger {
 public:
  using MessageFn = absl::FunctionRef<LogMessage()>;
  using MetadataFn = absl::FunctionRef<std::optional<LogMetadata>()>;
  using StackTraceFn =
      absl::FunctionRef<std::optional<std::vector<std::string>>()>;

  // No metadata when all four are none.
  explicit Logger(
      std::optional<std::string> obfuscatedAmbrelID = std::nullopt,
      std::optional<std::string> component = std::nullopt,
      platform::ErrorPtr cause = nullptr,
      std::optional<std::vector<std::string>> callstack = std::nullopt);

  const std::optional<LogMetadata>& metadata() const { return metadata_; }
  void setMetadata(std::optional<LogMetadata> metadata) {
    metadata_ = std::move(metadata);
  }
  // The fields of the metadata (none without metadata). Setting one makes the
  // metadata first, so setting none leaves an empty metadata behind.
  std::optional<std::string> obfuscatedAmbrelID() const;
  void setObfuscatedAmbrelID(std::optional<std::string> value);
  std::optional<std::string> component() const;
  void setComponent(std::optional<std::string> value);
  platform::ErrorPtr cause() const;
  void setCause(platform::ErrorPtr value);
  std::optional<std::vector<std::string>> callstack() const;
  void setCallstack(std::optional<std::vector<std::string>> value);

  // The metadata of one line: the argument's fields win over the logger's.
  std::optional<LogMetadata> makeMetadata(
      const std::optional<LogMetadata>& using_) const;

  static std::optional<LogMetadata> NoMetadata() { return std::nullopt; }
  static std::optional<std::vector<std::string>> NoStackTrace() {
    return std::nullopt;
  }

  void debug(MessageFn message, MetadataFn metadata = NoMetadata,
             StackTraceFn stackTrace = NoStackTrace,
             const LogSite& site = LogSite::Here()) const;
  void info(MessageFn message, MetadataFn metadata = NoMetadata,
            StackTraceFn stackTrace = NoStackTrace,
            const LogSite& site = LogSite::Here()) const;
  void error(MessageFn message, MetadataFn metadata = NoMetadata,
             StackTraceFn stackTrace = NoStackTrace,
             const LogSite& site = LogSite::Here()) const;
  void fault(MessageFn message, MetadataFn metadata = NoMetadata,
             StackTraceFn stackTrace = NoStackTrace,
             const LogSite& site = LogSite::Here()) const;
  // Logs at fault level when the condition does not hold.
  void assert_(bool condition, MessageFn message,
               MetadataFn metadata = NoMetadata,
               StackTraceFn stackTrace = NoStackTrace,
               const LogSite& site = LogSite::Here()) const;
  // Logs at `level`, except at debug level.
  void log(VSPLogLevel level, MessageFn message,
           MetadataFn metadata = NoMetadata,
           StackTraceFn stackTrace = NoStackTrace,
           const LogSite& site = LogSite::Here()) const;

  // The core every other operation ends in: builds the structured message from
  // values already made and sends it to the shared multiplexer, at any level.
  static void log(VSPLogLevel level, const LogMessage& message,
                  const std::optional<LogMetadata>& metadata,
                  const std::optional<std::vector<std::string>>& stackTrace,
                  absl::string_view file, absl::string_view function,
                  uint64_t line, std::optional<std::string> threadName,
                  std::optional<std::string> dispatchQueueLabel);

 private:
  void Emit(VSPLogLevel level, MessageFn message, MetadataFn metadata,
            StackTraceFn stackTrace, const LogSite& site) const;

  std::optional<LogMetadata> metadata_;
};

}  // namespace logging

#endif  // SHARED_LOGGING_LOGGER_H_
