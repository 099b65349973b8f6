// The start-up tool-log record (where the program comes from, when it was
// built, its arguments) and its delivery hooks, the per-user rate limit and a
// sender of one message over a Unix-domain socket.
//
// On this platform the delivery hooks do nothing: the record is built and
// dropped.

#ifndef BASE_SYSLOG_UTIL_H_
#define BASE_SYSLOG_UTIL_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "absl/flags/declare.h"
#include "absl/strings/string_view.h"

ABSL_DECLARE_FLAG(std::string, syslog_util_log_sockaddr);
ABSL_DECLARE_FLAG(bool, syslog_util_force_corp_for_testing);
ABSL_DECLARE_FLAG(std::string, syslog_util_collector_sockaddr);

// Keys in byte order, each key's values in insertion order. Values are stored
// rendered: quoted and escaped text, a bare word or a decimal number.
using ToolLogProtoMap = std::map<std::string, std::vector<std::string>>;

// Appends `value` to `key`'s list: as it is when it begins with '"' or '{' or
// when the key is "os", else C-escaped in double quotes.
void ToolLogProtoMapInsert(ToolLogProtoMap* map, const std::string& key,
                           absl::string_view value);
void ToolLogProtoMapInsert(ToolLogProtoMap* map, const std::string& key,
                           int64_t value);

// `map` completed with the default keys it lacks (host_name, log_timestamp,
// uid, language, tool_type, logger, os); the caller's values win.
ToolLogProtoMap AddDefaultsToProtoMap(const ToolLogProtoMap& map);

// " key:value" for every value in order, newlines turned into spaces.
std::string GetToolLogProtoString(const ToolLogProtoMap& map);

// Delivery hooks; they do nothing on this platform.
void SyslogOnStart(const ToolLogProtoMap& map);
void SyslogOnStartWithRateLimit(const ToolLogProtoMap& map, int seconds);
void SyslogOnStart(absl::string_view log_path, absl::string_view language);

// True at most once per `seconds` for `name` and this user: a marker file under
// "/tmp/initvantor_syslog_dir.<uid>", a directory that must be this user's with
// mode 0700 (a symbolic link there is refused).
bool IsTimeToSyslog(const char* name, int seconds);

// Sends `message` to --syslog_util_log_sockaddr; the result is not looked at.
void SendSyslog(absl::string_view message, bool retry_on_eintr);

// Sends `message` over a Unix-domain datagram socket at `address` ("@name": an
// abstract name), or over a stream socket with its terminating NUL when no
// datagram socket connects. The socket does not block: true only when a socket
// connected and every byte went out; false for an address of more than 104
// bytes, when nothing connects, and after a failed or partial send.
bool SendUnixSocketMessage(const std::string& address,
                           absl::string_view message, bool retry_on_eintr);

namespace base {
namespace internal {
// Where SyslogOnStart(map) hands the record (tests); null: nowhere.
void SetSyslogOnStartForTesting(void (*deliver)(const ToolLogProtoMap& map));
// IsTimeToSyslog with the directory "<directory_prefix><uid>".
bool IsTimeToSyslogIn(const char* directory_prefix, const char* name,
                      int seconds);
}  // namespace internal
}  // namespace base

#endif  // BASE_SYSLOG_UTIL_H_
