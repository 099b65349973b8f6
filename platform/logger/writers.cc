/*
 * Two writers that pass an already formatted line on: StderrWriter appends a newline and writes to
 * file descriptor 2 directly, while SyslogWriter maps the entry's level to a syslog priority for
 * SystemLog.
 */
#include "platform/logger/writers.h"

#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "absl/strings/str_cat.h"
#include "platform/system_log/system_log.h"

namespace platform::logger {

void StderrWriter::write(const Entry& entry, absl::string_view line) {
  const std::string bytes = absl::StrCat(line, "\n");
  size_t done = 0;
  // After a short write the loop resumes from `done`; EINTR retries, and an error or a zero-byte
  // write abandons the rest of the line.
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

int SyslogWriter::PriorityForLevel(Level level) {
  switch (level) {
    case Level::kDebug:
      return LOG_DEBUG;
    case Level::kInfo:
      return LOG_INFO;
    case Level::kError:
      return LOG_ERR;
    case Level::kAssert:
      return LOG_CRIT;
    case Level::kUnspecified:
      break;
  }
  return LOG_NOTICE;
}

void SyslogWriter::write(const Entry& entry, absl::string_view line) {
  SystemLog(PriorityForLevel(entry.level), line);
}

}  // namespace platform::logger
