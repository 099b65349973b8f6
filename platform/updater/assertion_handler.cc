/*
 * Holds the single process-wide assertion handler and turns each report into one assert-level line
 * of the shared logger.
 */
#include "platform/updater/assertion_handler.h"

#include "platform/updater/logging.h"

RVAssertionHandler& RVAssertionHandler::currentHandler() {
  static RVAssertionHandler* const handler = new RVAssertionHandler();
  return *handler;
}

void RVAssertionHandler::Report(const char* functionName, const char* file,
                                int lineNumber,
                                const std::string& description) {
  RVLogAssert(functionName, "Assertion failure at %s:%d: %@",
              file != nullptr ? file : "(unknown)", lineNumber, description);
}
