/*
 * Gives log messages value semantics. The constructor only stores the fields, description renders
 * the level and text, and isEqual and hash each go over every field. Absent optionals and null
 * pointers count as ordinary values in both.
 */
#include "Shared/Logging/VSPLogMessage.h"

#include <functional>
#include <utility>

#include "absl/strings/str_cat.h"

namespace {

uint64_t StringHash(const std::optional<std::string>& text) {
  // An absent string hashes to 0, adding nothing to the sum.
  return text.has_value() ? std::hash<std::string>()(*text) : 0;
}

bool ParametersEqual(const std::optional<VSPSafeParameterMap>& a,
                     const std::optional<VSPSafeParameterMap>& b) {
  // Absent differs from present, even from an empty map.
  if (a.has_value() != b.has_value()) return false;
  if (!a.has_value()) return true;
  if (a->size() != b->size()) return false;
  // Walks both maps in step: std::map keeps keys sorted, so once the sizes match, entries at the
  // same index hold the same position in equal maps, whatever their insertion order.
  for (auto x = a->begin(), y = b->begin(); x != a->end(); ++x, ++y) {
    if (x->first != y->first ||
        !platform::ObjectsEqual(x->second.get(), y->second.get())) {
      return false;
    }
  }
  return true;
}

uint64_t ParametersHash(const std::optional<VSPSafeParameterMap>& parameters) {
  if (!parameters.has_value()) return 0;
  // Starts from the entry count, and each entry adds its position times 31 plus its parameter's
  // hash. For example, one entry under key 4 with hash h gives 1 + 124 + h, all wrapping in 64
  // bits.
  uint64_t h = parameters->size();
  for (const auto& [position, parameter] : *parameters)
    h += position * 31 + platform::ObjectHash(parameter.get());
  return h;
}

}  // namespace

VSPLogMessage::VSPLogMessage(VSPLogLevel level,
                             std::optional<std::string> format,
                             std::optional<std::string> formattedString,
                             std::optional<std::string> file,
                             std::optional<std::string> function, uint64_t line,
                             std::optional<std::string> threadName,
                             std::optional<std::string> dispatchQueueLabel,
                             std::shared_ptr<const VSPLogCallstack> callstack,
                             std::optional<VSPSafeParameterMap> safeParameters,
                             VSPLogMetadata::Ptr logMetadata)
    : level_(level),
      format_(std::move(format)),
      formatted_string_(std::move(formattedString)),
      file_(std::move(file)),
      function_(std::move(function)),
      line_(line),
      thread_name_(std::move(threadName)),
      dispatch_queue_label_(std::move(dispatchQueueLabel)),
      callstack_(std::move(callstack)),
      safe_parameters_(std::move(safeParameters)),
      log_metadata_(std::move(logMetadata)) {}

// A message with no text shows "(null)", for example "<VSPLogMessage 0x...> [ERROR] (null)".
std::string VSPLogMessage::description() const {
  return absl::StrCat("<", kClassName, " ", platform::AddressText(this), "> [",
                      VSPLogLevelName(level_), "] ",
                      formatted_string_.value_or("(null)"));
}

bool VSPLogMessage::isEqual(const platform::Object* other) const {
  // Same object is equal at once; any object that is not a VSPLogMessage is unequal.
  if (other == this) return true;
  const auto* message = dynamic_cast<const VSPLogMessage*>(other);
  return message != nullptr && message->level_ == level_ &&
         message->format_ == format_ &&
         message->formatted_string_ == formatted_string_ &&
         message->file_ == file_ && message->function_ == function_ &&
         message->line_ == line_ && message->thread_name_ == thread_name_ &&
         message->dispatch_queue_label_ == dispatch_queue_label_ &&
         platform::ObjectsEqual(message->callstack_.get(), callstack_.get()) &&
         ParametersEqual(message->safe_parameters_, safe_parameters_) &&
         platform::ObjectsEqual(message->log_metadata_.get(),
                                log_metadata_.get());
}

// The terms are simply added, so field order does not matter and unsigned overflow wraps.
uint64_t VSPLogMessage::hash() const {
  return level_ + line_ + StringHash(format_) + StringHash(formatted_string_) +
         StringHash(file_) + StringHash(function_) + StringHash(thread_name_) +
         StringHash(dispatch_queue_label_) +
         platform::ObjectHash(callstack_.get()) +
         ParametersHash(safe_parameters_) +
         platform::ObjectHash(log_metadata_.get());
}
