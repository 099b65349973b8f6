/*
 * Writes lines tagged with a fixed subsystem and category to whichever system-log backend is
 * current at the moment of each call.
 */
#include "platform/system_log/unified_log.h"

#include <memory>
#include <utility>

namespace platform {

UnifiedLog::UnifiedLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool UnifiedLog::IsTypeEnabled(OSLogType type) const {
  return CurrentSystemLogBackend()->IsTypeEnabled(subsystem_, category_, type);
}

void UnifiedLog::Write(OSLogType type, absl::string_view text) const {
  // The backend is fetched once, so the enabled check and the write go to the same backend even if
  // another is installed in between.
  const std::shared_ptr<SystemLogBackend> backend = CurrentSystemLogBackend();
  if (!backend->IsTypeEnabled(subsystem_, category_, type)) return;
  SystemLogRecord record;
  record.subsystem = subsystem_;
  record.category = category_;
  record.type = type;
  record.priority = SyslogPriorityForType(type);
  record.text = std::string(text);
  backend->Write(record);
}

}  // namespace platform
