/*
 * A process-wide error handler that takes log messages, turns each into an error description and
 * passes it to a replaceable callback, or else to a default that reports an assertion failure. It
 * counts each callback call that returns. register_ attaches the shared instance to the log
 * multiplexer once. handling_mu_ serializes handling, and a thread-local chain of Handling records
 * lets a fault reported from inside a callback reenter on the same thread without taking that lock
 * again. The test helpers swap in a silent callback and compare counts before and after a block.
 */
#include "iPhone/VSCore/Libraries/Util/ErrorHandler/VSCErrorHandler.h"

#include <utility>

#include "Shared/Logging/VSPLogMultiplexer.h"
#include "platform/dispatch/once.h"
#include "platform/foundation/exception.h"

namespace {

// A format template whose fields are filled, in order, with the file name, the function name, the
// line number and the raw format string.
constexpr char kBanner[] =
    "\n\n\n   <<< ERROR!    <(\u2022\u0300_\u2022\u0301)>    ERROR! >>>\n\n"
    "   in %@\n   in %@\n   Line %tu says:\n\n   %@\n\n\n";

// The part of a path after its last "/".
std::optional<std::string> FileName(const std::optional<std::string>& path) {
  if (!path.has_value()) return std::nullopt;
  // "a/b/c.cc" gives "c.cc", a path without a slash is returned whole, and a trailing slash gives
  // an empty name.
  const size_t slash = path->rfind('/');
  return slash == std::string::npos ? *path : path->substr(slash + 1);
}

// "%@" prints a null text as "(null)".
const char* OrNull(const std::optional<std::string>& text) {
  // The pointer refers into text, so it is valid only while that optional lives.
  return text.has_value() ? text->c_str() : nullptr;
}

// The handlers whose callbacks the calling thread is inside, innermost first:
// a fault that a callback reports comes back to its handler on this thread.
struct Handling {
  const VSCErrorHandler* handler;
  const Handling* outer;
};
// Head of this thread's chain; each ScopedHandling pushes an entry that lives in its own stack
// frame.
thread_local const Handling* tls_handling = nullptr;

// Marks the calling thread as inside a callback of `handler` for its scope,
// a callback that raises included.
class ScopedHandling {
 public:
  explicit ScopedHandling(const VSCErrorHandler* handler)
      : handling_{handler, tls_handling} {
    tls_handling = &handling_;
  }
  // Restores the outer entry on scope exit, including when a raising callback unwinds, so the
  // chain never points at a dead frame.
  ~ScopedHandling() { tls_handling = handling_.outer; }
  ScopedHandling(const ScopedHandling&) = delete;
  ScopedHandling& operator=(const ScopedHandling&) = delete;

 private:
  const Handling handling_;
};

}  // namespace

const std::shared_ptr<VSCErrorHandler>& VSCErrorHandler::sharedInstance() {
  // The shared pointer is heap-allocated and never deleted, so the instance outlives static
  // destruction.
  static const auto* handler =
      new std::shared_ptr<VSCErrorHandler>(std::make_shared<VSCErrorHandler>());
  return *handler;
}

void VSCErrorHandler::register_() {
  static platform::Once once;
  // platform::Once runs the registration only on the first call, so repeated calls add the logger
  // once.
  once.Run([] {
    VSPLogMultiplexer::sharedInstance()->addSyncLogger(sharedInstance());
  });
}

VSCErrorHandler::VSCErrorHandler()
    : filter_(
          std::make_shared<const VSPLogMinimumLevelFilter>(VSPLogLevelFault)) {}

void VSCErrorHandler::logWithMessage(const VSPLogMessage::Ptr& message) {
  // A null message is ignored and not counted.
  if (message == nullptr) return;
  VSCErrorDescription description;
  description.filePath = message->file();
  description.functionName = message->function();
  description.lineNumber = message->line();
  description.rawFormatString = message->format();
  description.errorMessage = message->formattedString();
  if (HandlingOnThisThread()) {
    // Reported by one of our callbacks, which holds the lock.
    handling_mu_.AssertHeld();
    HandleLocked(description);
    return;
  }
  // A raising callback unwinds the guards and skips the count.
  base::MutexLock lock(handling_mu_);
  // Built after the lock, so it is destroyed first: the thread is marked as handling only while it
  // holds handling_mu_.
  const ScopedHandling handling(this);
  HandleLocked(description);
}

bool VSCErrorHandler::HandlingOnThisThread() const {
  // Walks the whole chain, so this handler is found even when another handler's callback is nested
  // inside one of its own.
  for (const Handling* h = tls_handling; h != nullptr; h = h->outer) {
    if (h->handler == this) return true;
  }
  return false;
}

void VSCErrorHandler::HandleLocked(const VSCErrorDescription& description) {
  // The callback is copied out under block_mu_ and called without that lock, so a callback may
  // itself replace the callback.
  VSCErrorHandlerBlock block = errorHandlerBlock();
  if (block == nullptr) block = defaultErrorHandlerBlock();
  block(description);
  // Counted only after the callback returns, so a nested fault reported from inside the callback
  // is counted first.
  ++error_count_;
}

void VSCErrorHandler::registerErrorHandlerBlock(VSCErrorHandlerBlock block) {
  if (block == nullptr) {
    VSCReportFault(__FILE__, __PRETTY_FUNCTION__, __LINE__, 0, nullptr,
                   "|errorHandlerBlock| cannot be nil!.");
    return;
  }
  {
    base::MutexLock lock(block_mu_);
    // Only the first non-null registration takes effect; a later one is reported as a fault and
    // leaves the current callback in place.
    if (error_handler_block_ == nullptr) {
      error_handler_block_ = std::move(block);
      return;
    }
  }
  // The report is made after block_mu_ is released, so it does not run under that lock.
  VSCReportFault(__FILE__, __PRETTY_FUNCTION__, __LINE__, 0, nullptr,
                 "An ErrorHandlerBlock was already set!.");
}

VSCErrorHandlerBlock VSCErrorHandler::defaultErrorHandlerBlock() {
  return [](const VSCErrorDescription& description) {
    const std::optional<std::string> file_name = FileName(description.filePath);
    platform::AssertionHandler::currentHandler().handleFailureInFunction(
        "defaultErrorHandlerBlock", __FILE__, __LINE__, kBanner,
        OrNull(file_name), OrNull(description.functionName),
        description.lineNumber, OrNull(description.rawFormatString));
  };
}

VSCErrorHandlerBlock VSCErrorHandler::errorHandlerBlock() const {
  base::MutexLock lock(block_mu_);
  return error_handler_block_;
}

void VSCErrorHandler::setErrorHandlerBlock(VSCErrorHandlerBlock block) {
  base::MutexLock lock(block_mu_);
  error_handler_block_ = std::move(block);
}

void VSCErrorHandler::resetAfterTest() {
  // Clears the callback, so the default applies again, and resets the count.
  const std::shared_ptr<VSCErrorHandler>& handler = sharedInstance();
  handler->setErrorHandlerBlock(nullptr);
  handler->setErrorCount(0);
}

int32_t VSCErrorHandler::errorCountInBlock(absl::FunctionRef<void()> block) {
  const std::shared_ptr<VSCErrorHandler>& handler = sharedInstance();
  // Example: with a count of 3 before and two faults reported inside block, the count becomes 5
  // and 2 is returned.
  const int32_t before = handler->errorCount();
  // Puts the previous callback back also when `block` raises.
  struct Restore {
    VSCErrorHandler& handler;
    VSCErrorHandlerBlock previous;
    ~Restore() { handler.setErrorHandlerBlock(std::move(previous)); }
  } restore{*handler, handler->errorHandlerBlock()};
  // A silent callback lets faults be counted without the default assertion path running.
  handler->setErrorHandlerBlock([](const VSCErrorDescription&) {});
  // If block raises, Restore still reinstates the previous callback, and no count is returned.
  block();
  return handler->errorCount() - before;
}

void VSCErrorHandler::assertBlockReportsError(absl::FunctionRef<void()> block) {
  // Throws when block reports no fault.
  if (errorCountInBlock(block) == 0) {
    throw platform::Exception(std::string(VSCAssertionFailedException),
                              std::string(VSCExpectedErrorReason));
  }
}

void VSCErrorHandler::assertBlockDoesNotReportError(
    absl::FunctionRef<void()> block) {
  // Throws when block reports one or more faults.
  if (errorCountInBlock(block) > 0) {
    throw platform::Exception(std::string(VSCAssertionFailedException),
                              std::string(VSCExpectedNoErrorReason));
  }
}
