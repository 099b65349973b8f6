#ifndef SHARED_LOGGING_VSPLOGGINGREROUTINGLOGGER_H_
#define SHARED_LOGGING_VSPLOGGINGREROUTINGLOGGER_H_

#include <memory>

#include "Shared/Logging/VSPLogMultiplexer.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "platform/foundation/format.h"
#include "platform/logger/logger.h"

// A logger of the logger package that turns the package's own lines into
// structured messages for a multiplexer. Installed as the package's shared
// logger, it takes over the package's output: writers, formatters and filters
// of the package have no use here, and setting one is a programming error.
class VSPLoggingReroutingLogger final : public platform::logger::Logger {
 public:
  // initWithLogMultiplexer:stackTraceFilter: none without a multiplexer.
  // Stops the multiplexer's forwarding to the package first, so that no line
  // comes back. Lines that `stackTraceFilter` allows get a call stack (when the
  // multiplexer captures them).
  static std::shared_ptr<VSPLoggingReroutingLogger> initWithLogMultiplexer(
      std::shared_ptr<VSPLogMultiplexer> logMultiplexer,
      std::shared_ptr<platform::logger::Filter> stackTraceFilter);
  // initWithLogMultiplexer: the stack-trace filter is the package's minimum
  // level filter at its error level.
  static std::shared_ptr<VSPLoggingReroutingLogger> initWithLogMultiplexer(
      std::shared_ptr<VSPLogMultiplexer> logMultiplexer);

  // Makes a message of the line (package levels 1 to 4 keep their number, any
  // other becomes fault) and sends it to the multiplexer.
  void logWithFunction(const char* function, absl::string_view format,
                       absl::Span<const platform::FormatArg> args,
                       platform::logger::Level level) override;

  // None. The setters accept none; anything else fails an assertion, which
  // raises platform::Exception.
  std::shared_ptr<platform::logger::Writer> writer() const override;
  void setWriter(std::shared_ptr<platform::logger::Writer> writer) override;
  std::shared_ptr<platform::logger::Formatter> formatter() const override;
  void setFormatter(
      std::shared_ptr<platform::logger::Formatter> formatter) override;
  std::shared_ptr<platform::logger::Filter> filter() const override;
  void setFilter(std::shared_ptr<platform::logger::Filter> filter) override;

  const std::shared_ptr<VSPLogMultiplexer>& logMultiplexer() const {
    return log_multiplexer_;
  }
  const std::shared_ptr<platform::logger::Filter>& stackTraceFilter() const {
    return stack_trace_filter_;
  }

  VSPLoggingReroutingLogger(
      std::shared_ptr<VSPLogMultiplexer> logMultiplexer,
      std::shared_ptr<platform::logger::Filter> stackTraceFilter);

 private:
  const std::shared_ptr<VSPLogMultiplexer> log_multiplexer_;
  const std::shared_ptr<platform::logger::Filter> stack_trace_filter_;
};

// Make the shared multiplexer take the logger package's lines: a rerouting
// logger over it becomes the package's shared logger (with the default
// stack-trace filter, or the one given).
void VSPAppSwitchToVSPLogger();
void VSPAppSwitchToVSPLoggerWithStackTraceFilter(
    std::shared_ptr<platform::logger::Filter> stackTraceFilter);

#endif  // SHARED_LOGGING_VSPLOGGINGREROUTINGLOGGER_H_
