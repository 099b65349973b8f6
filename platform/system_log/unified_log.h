#ifndef PLATFORM_SYSTEM_LOG_UNIFIED_LOG_H_
#define PLATFORM_SYSTEM_LOG_UNIFIED_LOG_H_

#include <string>

#include "absl/strings/string_view.h"
#include "platform/system_log/system_log.h"

namespace platform {

// A log object of the unified log: lines of one subsystem (by convention a
// bundle identifier) and one category. Cheap to make; the platform's loggers
// make one per line when their category varies. Thread-safe.
class UnifiedLog {
 public:
  UnifiedLog(std::string subsystem, std::string category);

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  // Whether lines of `type` are kept under this subsystem and category.
  bool IsTypeEnabled(OSLogType type) const;

  // Writes `text` as one public (readable) line of `type`. The text is data,
  // never a format. A type that is not enabled writes nothing.
  void Write(OSLogType type, absl::string_view text) const;

 private:
  const std::string subsystem_;
  const std::string category_;
};

}  // namespace platform

#endif  // PLATFORM_SYSTEM_LOG_UNIFIED_LOG_H_
