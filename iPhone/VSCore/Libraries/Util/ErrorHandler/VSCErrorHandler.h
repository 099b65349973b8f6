#ifndef IPHONE_VSCORE_LIBRARIES_UTIL_ERRORHANDLER_VSCERRORHANDLER_H_
#define IPHONE_VSCORE_LIBRARIES_UTIL_ERRORHANDLER_VSCERRORHANDLER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Shared/Logging/VSPLogFilter.h"
#include "Shared/Logging/VSPLogInternal.h"
#include "Shared/Logging/VSPLogger.h"
#include "absl/base/thread_annotations.h"
#include "absl/functional/function_ref.h"
#include "absl/strings/string_view.h"
#include "base/synchronization/mutex.h"

// What the error handler knows of a fault: where it was reported and what it
// says.
struct VSCErrorDescription {
  std::optional<std::string> filePath;
  std::optional<std::string> functionName;
  uint64_t lineNumber = 0;
  // The message's format before its arguments were applied.
  std::optional<std::string> rawFormatString;
  std::optional<std::string> errorMessage;
};

using VSCErrorHandlerBlock = std::function<void(const VSCErrorDescription&)>;

// The exception name and the reasons of the test helpers' failures.
inline constexpr absl::string_view VSCAssertionFailedException =
    "Assertion Failed!";
inline constexpr absl::string_view VSCExpectedErrorReason =
    "\n\n     <(\u2022\u0300_\u2022\u0301)>     Expected block to report an "
    "error!\n\n";
inline constexpr absl::string_view VSCExpectedNoErrorReason =
    "\n\n     <(\u2022\u0300_\u2022\u0301)>     Expected block to report no "
    "errors!\n\n";

// Turns fault-level structured messages into error reports. Once registered
// with the shared log multiplexer, every fault message is described, handed to
// the installed callback (by default one that fails an assertion, which raises
// platform::Exception) and counted. Callbacks run one at a time under a lock:
// one that reports a fault itself re-enters the handler on its thread, which
// holds the lock already. A callback that raises leaves the count as it was.
class VSCErrorHandler final : public VSPSyncLogger {
 public:
  // The one handler of the process, made on first use.
  static const std::shared_ptr<VSCErrorHandler>& sharedInstance();
  // register: adds the shared handler to the shared multiplexer, once per
  // process; later calls do nothing. Called right before a fault is reported.
  static void register_();

  // init: a minimum-level filter at fault, no errors, no callback.
  VSCErrorHandler();

  std::shared_ptr<const VSPLogFilter> filter() const override {
    return filter_;
  }
  void logWithMessage(const VSPLogMessage::Ptr& message) override
      ABSL_LOCKS_EXCLUDED(block_mu_);

  // Installs `block` unless one is installed. A null block, or a second one,
  // is a fault report ("|errorHandlerBlock| cannot be nil!." or "An
  // ErrorHandlerBlock was already set!.") and changes nothing.
  void registerErrorHandlerBlock(VSCErrorHandlerBlock block);
  // The callback used while none is installed: it fails an assertion whose
  // description is a banner naming the fault's file (without folders),
  // function, line and raw format.
  static VSCErrorHandlerBlock defaultErrorHandlerBlock();

  int32_t errorCount() const { return error_count_; }
  void setErrorCount(int32_t count) { error_count_ = count; }
  VSCErrorHandlerBlock errorHandlerBlock() const ABSL_LOCKS_EXCLUDED(block_mu_);
  // Installs without checks.
  void setErrorHandlerBlock(VSCErrorHandlerBlock block)
      ABSL_LOCKS_EXCLUDED(block_mu_);

  // Test helpers, all on the shared handler; for single-threaded tests.
  // resetAfterTest: no callback, count 0.
  static void resetAfterTest();
  // Runs `block` with a callback that does nothing installed, puts the
  // previous callback back and answers how many faults it reported.
  static int32_t errorCountInBlock(absl::FunctionRef<void()> block);
  // Raise platform::Exception named VSCAssertionFailedException when `block`
  // reports no fault, respectively some.
  static void assertBlockReportsError(absl::FunctionRef<void()> block);
  static void assertBlockDoesNotReportError(absl::FunctionRef<void()> block);

 private:
  // Hands `description` to the callback and counts it.
  void HandleLocked(const VSCErrorDescription& description)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(handling_mu_)
          ABSL_LOCKS_EXCLUDED(block_mu_);
  // Whether the calling thread is inside a callback of this handler.
  bool HandlingOnThisThread() const;

  const std::shared_ptr<const VSPLogFilter> filter_;
  std::atomic<int32_t> error_count_{0};
  base::Mutex handling_mu_;  // serialises callbacks and counting
  mutable base::Mutex block_mu_;
  VSCErrorHandlerBlock error_handler_block_ ABSL_GUARDED_BY(block_mu_);
};

// A fault report: makes sure the shared handler is registered, then logs the
// message at fault level with the reporting site and no metadata. With the
// default callback it raises; with a test's callback it returns.
template <typename... Args>
void VSCReportFault(const char* file, const char* function, uint64_t line,
                    int parameterCount, const int* parameterTypes,
                    const char* format, const Args&... args) {
  VSCErrorHandler::register_();
  VSPLogInternal(VSPLogLevelFault, file, function, line, nullptr,
                 parameterCount, parameterTypes, format, args...);
}

#endif  // IPHONE_VSCORE_LIBRARIES_UTIL_ERRORHANDLER_VSCERRORHANDLER_H_
