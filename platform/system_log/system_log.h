#ifndef PLATFORM_SYSTEM_LOG_SYSTEM_LOG_H_
#define PLATFORM_SYSTEM_LOG_SYSTEM_LOG_H_

#include <memory>
#include <string>

#include "absl/strings/string_view.h"

namespace platform {

// The types of the unified log, from the plain default to the most severe.
enum class OSLogType { kDefault, kInfo, kDebug, kError, kFault };

// "default", "info", "debug", "error" or "fault".
absl::string_view OSLogTypeName(OSLogType type);

// The syslog(3) priority a line of `type` is written at: default LOG_NOTICE,
// info LOG_INFO, debug LOG_DEBUG, error LOG_ERR, fault LOG_CRIT.
int SyslogPriorityForType(OSLogType type);
// The other way round, for lines written with SystemLog(): LOG_DEBUG is debug,
// LOG_INFO info, LOG_ERR error, LOG_CRIT and above fault, the rest default.
OSLogType TypeForSyslogPriority(int priority);

// One line handed to the system log.
struct SystemLogRecord {
  std::string subsystem;  // "" for lines written with SystemLog()
  std::string category;   // likewise
  OSLogType type = OSLogType::kDefault;
  int priority = 0;  // the syslog(3) priority
  std::string text;  // the line as its writer gave it, without any prefix
};

// Where system-log lines go. The process's backend writes to syslog(3); tests
// install a capture (system_log_capture.h). Called from any thread.
class SystemLogBackend {
 public:
  virtual ~SystemLogBackend() = default;
  // Whether lines of `type` under the subsystem and category are kept at all;
  // writers skip the work of a line that is not.
  virtual bool IsTypeEnabled(absl::string_view subsystem,
                             absl::string_view category, OSLogType type) = 0;
  virtual void Write(const SystemLogRecord& record) = 0;
};

// The backend in use: the installed one, else the syslog(3) backend, which
// keeps every type and writes "[<subsystem>:<category>] <text>" (just the text
// when both are empty) at the record's priority under the user facility.
std::shared_ptr<SystemLogBackend> CurrentSystemLogBackend();
// Installs `backend` (null goes back to syslog(3)) and returns the one
// installed before (null when it was syslog(3)).
std::shared_ptr<SystemLogBackend> SetSystemLogBackend(
    std::shared_ptr<SystemLogBackend> backend);

// Writes one line to the system log at a syslog(3) priority, as
// syslog(priority, "%s", text) does. The text is passed as data, never as a
// format.
void SystemLog(int priority, absl::string_view text);

}  // namespace platform

#endif  // PLATFORM_SYSTEM_LOG_SYSTEM_LOG_H_
