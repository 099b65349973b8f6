/*
 * Keeps one process-wide assertion handler behind a mutex. ReportAssertionFailure copies the
 * handler under the lock and calls it after releasing the lock, so a handler that reports again or
 * installs another does not wait on that lock. An empty handler means the default, which writes
 * the notice to stderr in a single write.
 */
#include "platform/foundation/assertion_report.h"

#include <unistd.h>

#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/strings/str_cat.h"
#include "base/synchronization/mutex.h"

namespace platform {
namespace {

base::Mutex& HandlerMutex() {
  static auto* mu = new base::Mutex;
  return *mu;
}

AssertionFailureHandler& InstalledHandler()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(HandlerMutex()) {
  // Starts empty, which ReportAssertionFailure treats as the default.
  static auto* handler = new AssertionFailureHandler;
  return *handler;
}

void WriteToStandardError(const AssertionFailure& failure) {
  const std::string notice = absl::StrCat(
      "*** Assertion failure in ", failure.function, ", ", failure.file, ":",
      failure.line, ": ", failure.description, "\n");
  // One write, so that the notice stays whole beside other threads' output.
  (void)!::write(STDERR_FILENO, notice.data(), notice.size());
}

}  // namespace

void ReportAssertionFailure(absl::string_view function, absl::string_view file,
                            uint64_t line, absl::string_view description) {
  AssertionFailureHandler handler;
  {
    base::MutexLock lock(HandlerMutex());
    handler = InstalledHandler();
  }
  const AssertionFailure failure{std::string(function), std::string(file), line,
                                 std::string(description)};
  if (handler) {
    handler(failure);
  } else {
    WriteToStandardError(failure);
  }
}

AssertionFailureHandler SetAssertionFailureHandler(
    AssertionFailureHandler handler) {
  base::MutexLock lock(HandlerMutex());
  // Returns the previous handler, empty when the default was in force.
  return std::exchange(InstalledHandler(), std::move(handler));
}

}  // namespace platform
