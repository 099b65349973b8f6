#ifndef SHARED_LOGGING_VSPOSLOGLOGGER_H_
#define SHARED_LOGGING_VSPOSLOGLOGGER_H_

#include <memory>
#include <optional>
#include <string>

#include "Shared/Logging/VSPLogger.h"

// "<function>: <text>" for a message with a function, the text alone
// otherwise; "(null)" stands for a missing text.
class VSPOSLogLoggerFormatter final : public VSPLogFormatter {
 public:
  std::optional<std::string> formattedLogMessage(
      const VSPLogMessage& message) const override;
};

// Writes each message to the unified log under the main bundle's identifier
// (empty when it has none) and the message's component as category (empty
// without one). With level mapping, debug, info, error and fault lines go at
// the types of the same names; without, at the default type behind "[DEBUG] ",
// "[INFO] ", "[ERROR] " or "[FAULT] ". Lines of other levels, with an empty
// text, or of a type the unified log does not keep, are not written. Stateless
// between messages.
class VSPOSLogLogger final : public VSPSyncLogger {
 public:
  // initWithFilter:mapLevelsToOSLogTypes:formatter: (null formatter: a
  // VSPOSLogLoggerFormatter).
  VSPOSLogLogger(std::shared_ptr<const VSPLogFilter> filter,
                 bool mapLevelsToOSLogTypes,
                 std::shared_ptr<const VSPLogFormatter> formatter = nullptr);

  void logWithMessage(const VSPLogMessage::Ptr& message) override;
  std::shared_ptr<const VSPLogFilter> filter() const override {
    return filter_;
  }
  bool mapLevelsToOSLogTypes() const { return map_levels_; }
  const std::string& bundleIdentifier() const { return bundle_identifier_; }

 private:
  const std::shared_ptr<const VSPLogFilter> filter_;
  const bool map_levels_;
  const std::shared_ptr<const VSPLogFormatter> formatter_;
  const std::string bundle_identifier_;
};

// The unified-log logger in its plain form: no level mapping, no filter of its
// own inside; the system logger's filter is what the multiplexer asks.
class VSPSystemLogger final : public VSPSyncLogger {
 public:
  // initWithFilter:formatter: (initWithFilter: has no formatter).
  explicit VSPSystemLogger(
      std::shared_ptr<const VSPLogFilter> filter,
      std::shared_ptr<const VSPLogFormatter> formatter = nullptr);

  void logWithMessage(const VSPLogMessage::Ptr& message) override;
  std::shared_ptr<const VSPLogFilter> filter() const override {
    return filter_;
  }
  const std::shared_ptr<VSPOSLogLogger>& osLogLogger() const {
    return os_log_logger_;
  }

 private:
  const std::shared_ptr<const VSPLogFilter> filter_;
  const std::shared_ptr<VSPOSLogLogger> os_log_logger_;
};

#endif  // SHARED_LOGGING_VSPOSLOGLOGGER_H_
