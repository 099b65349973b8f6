/*
 * Builds exceptions and raises failed assertions. The handler writes a location notice to stderr,
 * then throws an Exception named kInternalInconsistencyException whose reason is the formatted
 * description.
 */
#include "platform/foundation/exception.h"

#include <unistd.h>

#include <utility>

#include "absl/strings/str_cat.h"

namespace platform {

// This relies on name_ and reason_ being declared before what_, so both are already set when what_
// is built.
Exception::Exception(std::string name, std::string reason)
    : name_(std::move(name)),
      reason_(std::move(reason)),
      what_(absl::StrCat(name_, ": ", reason_)) {}

AssertionHandler& AssertionHandler::currentHandler() {
  // The handler is allocated once and never deleted, so it outlives static destructors.
  static auto* handler = new AssertionHandler;
  return *handler;
}

void AssertionHandler::handleFailureInFunctionArgs(
    absl::string_view function, absl::string_view file, uint64_t line,
    absl::string_view format, absl::Span<const FormatArg> args) {
  const std::string notice = absl::StrCat("*** Assertion failure in ", function,
                                          ", ", file, ":", line, "\n");
  // One write, so that the notice stays whole beside other threads' output.
  (void)!::write(STDERR_FILENO, notice.data(), notice.size());
  throw Exception(std::string(kInternalInconsistencyException),
                  StringWithFormatArgs(format, args));
}

}  // namespace platform
