/*
 * Records each logging call as a Call holding the function name, the raw format, each argument's
 * description and the formatted text, and writes nothing; readers get copies taken under the
 * mutex.
 */
#include "platform/logger/capturing_logger.h"

#include <utility>

#include "absl/strings/str_cat.h"

namespace platform::logger {

void CapturingLogger::logWithFunction(const char* function,
                                      absl::string_view format,
                                      absl::Span<const FormatArg> args,
                                      Level level) {
  // The record is built before the lock is taken, so formatting runs outside mu_ and only the push
  // is guarded.
  Call call;
  if (function != nullptr) call.function = function;
  call.format = std::string(format);
  for (const FormatArg& arg : args) call.arguments.push_back(arg.Describe());
  call.text = StringWithFormatArgs(format, args);
  call.level = level;
  absl::MutexLock lock(&mu_);
  calls_.push_back(std::move(call));
}

std::vector<CapturingLogger::Call> CapturingLogger::calls() const {
  absl::MutexLock lock(&mu_);
  return calls_;
}

std::vector<std::string> CapturingLogger::texts() const {
  std::vector<std::string> texts;
  // calls() copies the list under the lock, so this loop walks a snapshot without holding mu_.
  for (const Call& call : calls()) {
    texts.push_back(call.function.has_value()
                        ? absl::StrCat(*call.function, " ", call.text)
                        : call.text);
  }
  return texts;
}

void CapturingLogger::Clear() {
  absl::MutexLock lock(&mu_);
  calls_.clear();
}

}  // namespace platform::logger
