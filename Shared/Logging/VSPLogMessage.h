#ifndef SHARED_LOGGING_VSPLOGMESSAGE_H_
#define SHARED_LOGGING_VSPLOGMESSAGE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Shared/Logging/VSPLogCallstack.h"
#include "Shared/Logging/VSPLogLevel.h"
#include "Shared/Logging/VSPLogMetadata.h"
#include "Shared/Logging/VSPSafeParameter.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/object.h"

// A line's typed parameters, each under its 0-based position among the line's
// parameters.
using VSPSafeParameterMap =
    std::map<uint64_t, std::shared_ptr<const VSPSafeParameter>>;

// One structured log line: the finished text with everything about its making.
// Immutable; messages compare by value. Lives in std::shared_ptr
// (VSPLogMessage::Ptr).
class VSPLogMessage final : public platform::Object {
 public:
  using Ptr = std::shared_ptr<const VSPLogMessage>;
  static constexpr absl::string_view kClassName = "VSPLogMessage";

  // initWithLevel:format:formattedString:file:function:line:threadName:
  // dispatchQueueLabel:callstack:safeParameters:logMetadata: checks nothing.
  VSPLogMessage(VSPLogLevel level, std::optional<std::string> format,
                std::optional<std::string> formattedString,
                std::optional<std::string> file,
                std::optional<std::string> function, uint64_t line,
                std::optional<std::string> threadName,
                std::optional<std::string> dispatchQueueLabel,
                std::shared_ptr<const VSPLogCallstack> callstack,
                std::optional<VSPSafeParameterMap> safeParameters,
                VSPLogMetadata::Ptr logMetadata);

  VSPLogLevel level() const { return level_; }
  // The constant printf-style format of the text ("%@" for an object).
  const std::optional<std::string>& format() const { return format_; }
  const std::optional<std::string>& formattedString() const {
    return formatted_string_;
  }
  const std::optional<std::string>& file() const { return file_; }
  const std::optional<std::string>& function() const { return function_; }
  uint64_t line() const { return line_; }
  const std::optional<std::string>& threadName() const { return thread_name_; }
  const std::optional<std::string>& dispatchQueueLabel() const {
    return dispatch_queue_label_;
  }
  const std::shared_ptr<const VSPLogCallstack>& callstack() const {
    return callstack_;
  }
  const std::optional<VSPSafeParameterMap>& safeParameters() const {
    return safe_parameters_;
  }
  const VSPLogMetadata::Ptr& logMetadata() const { return log_metadata_; }

  absl::string_view class_name() const override { return kClassName; }
  // "<VSPLogMessage 0x...> [LEVEL] <text>"
  std::string description() const override;
  // Equal when every field is: level, format, formattedString, file, function,
  // line, threadName, dispatchQueueLabel, callstack, safeParameters and
  // logMetadata, objects by value.
  bool isEqual(const platform::Object* other) const override;
  // The wrapping sum of level, line and the hashes of the other fields.
  uint64_t hash() const override;

 private:
  const VSPLogLevel level_;
  const std::optional<std::string> format_;
  const std::optional<std::string> formatted_string_;
  const std::optional<std::string> file_;
  const std::optional<std::string> function_;
  const uint64_t line_;
  const std::optional<std::string> thread_name_;
  const std::optional<std::string> dispatch_queue_label_;
  const std::shared_ptr<const VSPLogCallstack> callstack_;
  const std::optional<VSPSafeParameterMap> safe_parameters_;
  const VSPLogMetadata::Ptr log_metadata_;
};

#endif  // SHARED_LOGGING_VSPLOGMESSAGE_H_
