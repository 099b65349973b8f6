/*
 * Routes system-log lines to one process-wide backend: the installed one when set, else a
 * syslog(3) backend made on first use and never freed. Callers take the current backend as a
 * shared_ptr under the mutex, then check and write outside the lock, so a backend replaced
 * mid-line stays alive until that line is done. The type and priority helpers are not inverses for
 * every priority: LOG_WARNING reads as default, which goes back out as LOG_NOTICE.
 */
#include "platform/system_log/system_log.h"

#include <syslog.h>

#include <string>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/strings/str_cat.h"
#include "base/synchronization/mutex.h"

namespace platform {
namespace {

class SyslogBackend final : public SystemLogBackend {
 public:
  bool IsTypeEnabled(absl::string_view, absl::string_view, OSLogType) override {
    return true;
  }

  void Write(const SystemLogRecord& record) override {
    const std::string line =
        record.subsystem.empty() && record.category.empty()
            ? record.text
            : absl::StrCat("[", record.subsystem, ":", record.category, "] ",
                           record.text);
    // Only the record's priority bits are kept and the facility is forced to LOG_USER; the "%s"
    // format keeps a '%' in the text from being read as a conversion.
    syslog(LOG_USER | (record.priority & LOG_PRIMASK), "%s", line.c_str());
  }
};

base::Mutex& BackendMutex() {
  static auto* mutex = new base::Mutex;
  return *mutex;
}

std::shared_ptr<SystemLogBackend>& InstalledBackend()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(BackendMutex()) {
  static auto* backend = new std::shared_ptr<SystemLogBackend>;
  return *backend;
}

const std::shared_ptr<SystemLogBackend>& Syslog() {
  static const auto* backend =
      new std::shared_ptr<SystemLogBackend>(std::make_shared<SyslogBackend>());
  return *backend;
}

}  // namespace

absl::string_view OSLogTypeName(OSLogType type) {
  switch (type) {
    case OSLogType::kDefault:
      return "default";
    case OSLogType::kInfo:
      return "info";
    case OSLogType::kDebug:
      return "debug";
    case OSLogType::kError:
      return "error";
    case OSLogType::kFault:
      return "fault";
  }
  // Reached only for a value outside the enumerators, such as one cast from an int.
  return "default";
}

int SyslogPriorityForType(OSLogType type) {
  switch (type) {
    case OSLogType::kDefault:
      return LOG_NOTICE;
    case OSLogType::kInfo:
      return LOG_INFO;
    case OSLogType::kDebug:
      return LOG_DEBUG;
    case OSLogType::kError:
      return LOG_ERR;
    case OSLogType::kFault:
      return LOG_CRIT;
  }
  return LOG_NOTICE;
}

OSLogType TypeForSyslogPriority(int priority) {
  // Facility bits are masked off first, so LOG_DAEMON | LOG_ERR still maps to kError.
  switch (priority & LOG_PRIMASK) {
    case LOG_DEBUG:
      return OSLogType::kDebug;
    case LOG_INFO:
      return OSLogType::kInfo;
    case LOG_ERR:
      return OSLogType::kError;
    case LOG_CRIT:
    case LOG_ALERT:
    case LOG_EMERG:
      return OSLogType::kFault;
    default:
      return OSLogType::kDefault;
  }
}

std::shared_ptr<SystemLogBackend> CurrentSystemLogBackend() {
  base::MutexLock lock(BackendMutex());
  const std::shared_ptr<SystemLogBackend>& installed = InstalledBackend();
  return installed != nullptr ? installed : Syslog();
}

std::shared_ptr<SystemLogBackend> SetSystemLogBackend(
    std::shared_ptr<SystemLogBackend> backend) {
  base::MutexLock lock(BackendMutex());
  // After the swap, `backend` holds what was installed before, null included, so passing it back
  // later restores exactly that state.
  std::swap(InstalledBackend(), backend);
  return backend;
}

void SystemLog(int priority, absl::string_view text) {
  const std::shared_ptr<SystemLogBackend> backend = CurrentSystemLogBackend();
  const OSLogType type = TypeForSyslogPriority(priority);
  if (!backend->IsTypeEnabled("", "", type)) return;
  SystemLogRecord record;
  record.type = type;
  record.priority = priority & LOG_PRIMASK;
  record.text = std::string(text);
  backend->Write(record);
}

}  // namespace platform
