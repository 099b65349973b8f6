/*
 * Writes multiplexer messages to the platform's unified log under the main bundle's identifier,
 * using the message's metadata component as the category. The default formatter puts the function
 * and ": " before the text, and uses "(null)" when there is no text. VSPSystemLogger wraps an
 * OS-log logger that has no filter of its own and no level mapping.
 */
#include "Shared/Logging/VSPOSLogLogger.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "platform/foundation/bundle.h"
#include "platform/system_log/unified_log.h"

std::optional<std::string> VSPOSLogLoggerFormatter::formattedLogMessage(
    const VSPLogMessage& message) const {
  // For example, function "f" and text "hi" give "f: hi", while an empty function gives just "hi".
  std::string text = message.formattedString().value_or("(null)");
  const std::optional<std::string>& function = message.function();
  if (function.has_value() && !function->empty())
    return absl::StrCat(*function, ": ", text);
  return text;
}

VSPOSLogLogger::VSPOSLogLogger(std::shared_ptr<const VSPLogFilter> filter,
                               bool mapLevelsToOSLogTypes,
                               std::shared_ptr<const VSPLogFormatter> formatter)
    : filter_(std::move(filter)),
      map_levels_(mapLevelsToOSLogTypes),
      formatter_(formatter != nullptr
                     ? std::move(formatter)
                     : std::make_shared<const VSPOSLogLoggerFormatter>()),
      bundle_identifier_(platform::Bundle::Main()->identifier()) {}

void VSPOSLogLogger::logWithMessage(const VSPLogMessage::Ptr& message) {
  if (message == nullptr) return;
  std::string category;
  if (message->logMetadata() != nullptr) {
    category = message->logMetadata()->component().value_or("");
  }
  // The category is empty when the message has no metadata or no component.
  const platform::UnifiedLog log(bundle_identifier_, std::move(category));
  const std::optional<std::string> text =
      formatter_->formattedLogMessage(*message);
  // Absent or empty text writes nothing.
  if (!text.has_value() || text->empty()) return;
  platform::OSLogType type;
  switch (message->level()) {
    case VSPLogLevelDebug:
      type = platform::OSLogType::kDebug;
      break;
    case VSPLogLevelInfo:
      type = platform::OSLogType::kInfo;
      break;
    case VSPLogLevelError:
      type = platform::OSLogType::kError;
      break;
    case VSPLogLevelFault:
      type = platform::OSLogType::kFault;
      break;
    // Levels outside the four known ones write nothing.
    default:
      return;
  }
  // With mapping, the level picks the OS log type. Without it, every line uses the default type
  // and carries the level's name in brackets.
  if (map_levels_) {
    log.Write(type, *text);
  } else {
    log.Write(
        platform::OSLogType::kDefault,
        absl::StrCat("[", VSPLogLevelName(message->level()), "] ", *text));
  }
}

// The filter belongs to the system logger, and the inner logger is given none.
VSPSystemLogger::VSPSystemLogger(
    std::shared_ptr<const VSPLogFilter> filter,
    std::shared_ptr<const VSPLogFormatter> formatter)
    : filter_(std::move(filter)),
      os_log_logger_(std::make_shared<VSPOSLogLogger>(
          nullptr, /*mapLevelsToOSLogTypes=*/false, std::move(formatter))) {}

void VSPSystemLogger::logWithMessage(const VSPLogMessage::Ptr& message) {
  os_log_logger_->logWithMessage(message);
}
