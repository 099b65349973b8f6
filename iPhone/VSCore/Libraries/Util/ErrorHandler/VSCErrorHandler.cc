#include "iPhone/VSCore/Libraries/Util/ErrorHandler/VSCErrorHandler.h"

#include <utility>

#include "Shared/Logging/VSPLogMultiplexer.h"
#include "platform/dispatch/once.h"
#include "platform/foundation/exception.h"

namespace {

constexpr char kBanner[] =
    "\n\n\n   <<< ERROR!    <(\u2022\u0300_\u2022\u0301)>    ERROR! >>>\n\n"
    "   in %@\n   in %@\n   Line %tu says:\n\n   %@\n\n\n";

// The part of a path after its last "/".
std::optional<std::string> FileName(const std::optional<std::string>& path) {
  if (!path.has_value()) return std::nullopt;
  const size_t slash = path->rfind('/');
  return slash == std::string::npos ? *path : path->substr(slash + 1);
}

// "%@" prints a null text as "(null)".
const char* OrNull(const std::optional<std::string>& text) {
  return text.has_value() ? text->c_str() : nullptr;
}

}  // namespace

const std::shared_ptr<VSCErrorHandler>& VSCErrorHandler::sharedInstance() {
  static const auto* handler =
      new std::shared_ptr<VSCErrorHandler>(std::make_shared<VSCErrorHandler>());
  return *handler;
}

void VSCErrorHandler::register_() {
  static platform::Once once;
  once.Run([] {
    VSPLogMultiplexer::sharedInstance()->addSyncLogger(sharedInstance());
  });
}

VSCErrorHandler::VSCErrorHandler()
    : filter_(
          std::make_shared<const VSPLogMinimumLevelFilter>(VSPLogLevelFault)) {}

void VSCErrorHandler::logWithMessage(const VSPLogMessage::Ptr& message) {
  if (message == nullptr) return;
  VSCErrorDescription description;
  description.filePath = message->file();
  description.functionName = message->function();
  description.lineNumber = message->line();
  description.rawFormatString = message->format();
  description.errorMessage = message->formattedString();
  // A raising callback unwinds the guard and skips the count.
  std::lock_guard<std::recursive_mutex> lock(handling_mu_);
  VSCErrorHandlerBlock block = errorHandlerBlock();
  if (block == nullptr) block = defaultErrorHandlerBlock();
  block(description);
  ++error_count_;
}

void VSCErrorHandler::registerErrorHandlerBlock(VSCErrorHandlerBlock block) {
  if (block == nullptr) {
    VSCReportFault(__FILE__, __PRETTY_FUNCTION__, __LINE__, 0, nullptr,
                   "|errorHandlerBlock| cannot be nil!.");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(block_mu_);
    if (error_handler_block_ == nullptr) {
      error_handler_block_ = std::move(block);
      return;
    }
  }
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
  std::lock_guard<std::mutex> lock(block_mu_);
  return error_handler_block_;
}

void VSCErrorHandler::setErrorHandlerBlock(VSCErrorHandlerBlock block) {
  std::lock_guard<std::mutex> lock(block_mu_);
  error_handler_block_ = std::move(block);
}

void VSCErrorHandler::resetAfterTest() {
  const std::shared_ptr<VSCErrorHandler>& handler = sharedInstance();
  handler->setErrorHandlerBlock(nullptr);
  handler->setErrorCount(0);
}

int32_t VSCErrorHandler::errorCountInBlock(absl::FunctionRef<void()> block) {
  const std::shared_ptr<VSCErrorHandler>& handler = sharedInstance();
  const int32_t before = handler->errorCount();
  // Puts the previous callback back also when `block` raises.
  struct Restore {
    VSCErrorHandler& handler;
    VSCErrorHandlerBlock previous;
    ~Restore() { handler.setErrorHandlerBlock(std::move(previous)); }
  } restore{*handler, handler->errorHandlerBlock()};
  handler->setErrorHandlerBlock([](const VSCErrorDescription&) {});
  block();
  return handler->errorCount() - before;
}

void VSCErrorHandler::assertBlockReportsError(absl::FunctionRef<void()> block) {
  if (errorCountInBlock(block) == 0) {
    throw platform::Exception(std::string(VSCAssertionFailedException),
                              std::string(VSCExpectedErrorReason));
  }
}

void VSCErrorHandler::assertBlockDoesNotReportError(
    absl::FunctionRef<void()> block) {
  if (errorCountInBlock(block) > 0) {
    throw platform::Exception(std::string(VSCAssertionFailedException),
                              std::string(VSCExpectedNoErrorReason));
  }
}
