#ifndef SHARED_LOGGING_CHNLOGFILTER_H_
#define SHARED_LOGGING_CHNLOGFILTER_H_

#include "Shared/Logging/VSPLogFilter.h"
#include "Shared/Logging/VSPLogMetadata.h"
#include "absl/strings/string_view.h"

// The component of the performance-monitoring library's own lines.
inline constexpr absl::string_view CHNLogComponent = "com.vantor.chronel";

// Holds back the performance library's own lines below a level: a message
// whose component begins with CHNLogComponent passes when its level is at least
// the allowed one; every other message passes.
class CHNLogFilter final : public VSPLogFilter {
 public:
  // initWithAllowedLogLevel:
  explicit CHNLogFilter(VSPLogLevel allowedLogLevel)
      : allowed_log_level_(allowedLogLevel) {}
  VSPLogLevel allowedLogLevel() const { return allowed_log_level_; }
  bool allowLogMessage(const VSPLogMessage& message) const override;

 private:
  const VSPLogLevel allowed_log_level_;
};

// The performance library's standard metadata: the component CHNLogComponent
// and nothing else, made on the first call; the same object on every call.
const VSPLogMetadata::Ptr& CHNLogStandardMetadata();

#endif  // SHARED_LOGGING_CHNLOGFILTER_H_
