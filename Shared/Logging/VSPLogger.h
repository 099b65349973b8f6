#ifndef SHARED_LOGGING_VSPLOGGER_H_
#define SHARED_LOGGING_VSPLOGGER_H_

#include <memory>

#include "Shared/Logging/VSPLogFilter.h"
#include "Shared/Logging/VSPLogMessage.h"
#include "platform/dispatch/queue.h"

// Takes structured messages from the log multiplexer, which first asks the
// logger's own filter (none lets everything through).
class VSPLogger {
 public:
  virtual ~VSPLogger() = default;
  virtual void logWithMessage(const VSPLogMessage::Ptr& message) = 0;
  virtual std::shared_ptr<const VSPLogFilter> filter() const = 0;
};

// A logger called on the thread that logs, possibly on several at once: it
// must be thread-safe.
class VSPSyncLogger : public VSPLogger {};

// A logger called on its own dispatch queue; one that answers no queue
// receives nothing.
class VSPAsyncLogger : public VSPLogger {
 public:
  virtual std::shared_ptr<platform::Queue> operationQueue() const = 0;
};

// Turns a message into the text a logger writes.
class VSPLogFormatter {
 public:
  virtual ~VSPLogFormatter() = default;
  virtual std::optional<std::string> formattedLogMessage(
      const VSPLogMessage& message) const = 0;
};

#endif  // SHARED_LOGGING_VSPLOGGER_H_
