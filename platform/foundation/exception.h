#ifndef PLATFORM_FOUNDATION_EXCEPTION_H_
#define PLATFORM_FOUNDATION_EXCEPTION_H_

#include <cstdint>
#include <exception>
#include <string>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "platform/foundation/format.h"

namespace platform {

// The name of the exception that a failed assertion raises.
inline constexpr absl::string_view kInternalInconsistencyException =
    "NSInternalInconsistencyException";

// A raised exception of the platform: a name saying what kind of failure it is
// and a reason saying what went wrong. It ends the program unless someone
// catches it; what() is "<name>: <reason>".
class Exception : public std::exception {
 public:
  Exception(std::string name, std::string reason);

  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string name_;
  std::string reason_;
  std::string what_;
};

// What the platform does with a failed assertion: it raises an Exception named
// kInternalInconsistencyException whose reason is the description, after
// writing "*** Assertion failure in <function>, <file>:<line>" to stderr.
// Callers hold their locks in scoped guards so that the exception unwinds them.
class AssertionHandler {
 public:
  static AssertionHandler& currentHandler();

  [[noreturn]] void handleFailureInFunctionArgs(
      absl::string_view function, absl::string_view file, uint64_t line,
      absl::string_view format, absl::Span<const FormatArg> args);

  // The description is `format` (printf-style, "%@" for objects) applied to the
  // arguments.
  template <typename... Args>
  [[noreturn]] void handleFailureInFunction(absl::string_view function,
                                            absl::string_view file,
                                            uint64_t line,
                                            absl::string_view format,
                                            const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
      handleFailureInFunctionArgs(function, file, line, format, {});
    } else {
      const FormatArg packed[] = {FormatArg(args)...};
      handleFailureInFunctionArgs(function, file, line, format, packed);
    }
  }
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_EXCEPTION_H_
