/*
 * Builds a start-up tool-log record as a sorted map of rendered values, fills in any default keys
 * it lacks and flattens it to one line of " key:value" pairs. The map is filled by
 * ToolLogProtoMapInsert, completed by AddDefaultsToProtoMap and turned into text by
 * GetToolLogProtoString, in that order. The only shared state is the atomic test hook:
 * SetSyslogOnStartForTesting writes it and the map overload of SyslogOnStart reads it. The file
 * also holds a per-user, per-name rate limit kept in marker files inside a private directory, and
 * a one-shot sender over a Unix-domain socket.
 */
#include "base/syslog_util.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "absl/flags/flag.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"

ABSL_FLAG(std::string, syslog_util_log_sockaddr, "/dev/log",
          "The address for syslogging directly to /dev.");
ABSL_FLAG(bool, syslog_util_force_corp_for_testing, false,
          "Set to true to force corp logic in unit tests.");
ABSL_FLAG(std::string, syslog_util_collector_sockaddr,
          "@vantor-tool-log-collect",
          "The abstract socket address of the tool-log collecting daemon.");

void ToolLogProtoMapInsert(ToolLogProtoMap* map, const std::string& key,
                           absl::string_view value) {
  // operator[] creates an empty list for a new key, so every call adds exactly one element.
  // Repeated calls with the same key stack up values and never replace one.
  std::vector<std::string>& values = (*map)[key];
  // Only the first character decides. "{a:1}" is kept as it is, but "x{y" is quoted. An empty
  // value is never treated as already rendered, so it becomes "" in quotes.
  if ((!value.empty() && (value[0] == '"' || value[0] == '{')) || key == "os") {
    values.emplace_back(value);
  } else {
    // CEscape turns raw newlines, tabs and quotes into backslash escapes. For example, say "hi" is
    // stored as "say \"hi\"" in quotes.
    values.push_back(absl::StrCat("\"", absl::CEscape(value), "\""));
  }
}

void ToolLogProtoMapInsert(ToolLogProtoMap* map, const std::string& key,
                           int64_t value) {
  (*map)[key].push_back(absl::StrCat(value));
}

ToolLogProtoMap AddDefaultsToProtoMap(const ToolLogProtoMap& map) {
  ToolLogProtoMap defaults;
  char host[1024];
  // If gethostname fails, the host name is empty. Forcing the last byte to NUL ends the string
  // even when a long name was cut off without a terminator.
  if (gethostname(host, sizeof(host)) != 0) host[0] = '\0';
  host[sizeof(host) - 1] = '\0';
  // The defaults go through the same insert rules. The host name and the words are quoted, the
  // timestamp and uid are bare decimals, and "os" stays bare.
  ToolLogProtoMapInsert(&defaults, "host_name", host);
  ToolLogProtoMapInsert(&defaults, "log_timestamp",
                        static_cast<int64_t>(time(nullptr)));
  ToolLogProtoMapInsert(&defaults, "uid", static_cast<int64_t>(getuid()));
  ToolLogProtoMapInsert(&defaults, "language", "cpp");
  ToolLogProtoMapInsert(&defaults, "tool_type", "cmdline");
  ToolLogProtoMapInsert(&defaults, "logger", "syslog_cpp");
  ToolLogProtoMapInsert(&defaults, "os", "MAC_OS");
  // A key the caller already set keeps all of its values, and the default for it is dropped, not
  // merged. The result is a copy, so the caller's map is left untouched.
  ToolLogProtoMap result = map;
  for (auto& [key, values] : defaults) {
    if (result.find(key) == result.end()) result.emplace(key, values);
  }
  return result;
}

std::string GetToolLogProtoString(const ToolLogProtoMap& map) {
  std::string text;
  for (const auto& [key, values] : map) {
    for (const std::string& value : values) {
      absl::StrAppend(&text, " ", key, ":", value);
    }
  }
  // Newlines are replaced after joining, so only raw ones are affected, such as those inside a '{'
  // value. Escaped ones from CEscape are already two characters. An empty map gives "".
  absl::StrReplaceAll({{"\n", " "}}, &text);
  return text;
}

namespace {
// The release store in SetSyslogOnStartForTesting pairs with the acquire load below. A hook set on
// one thread is then seen whole by a caller on another.
std::atomic<void (*)(const ToolLogProtoMap&)> deliver_for_testing{nullptr};
}  // namespace

void SyslogOnStart(const ToolLogProtoMap& map) {
  if (auto deliver = deliver_for_testing.load(std::memory_order_acquire)) {
    deliver(map);
  }
}

// Neither this nor the two-string overload reaches the test hook; only the map overload does.
void SyslogOnStartWithRateLimit(const ToolLogProtoMap&, int) {}

void SyslogOnStart(absl::string_view, absl::string_view) {}

namespace base {
namespace internal {

void SetSyslogOnStartForTesting(void (*deliver)(const ToolLogProtoMap& map)) {
  deliver_for_testing.store(deliver, std::memory_order_release);
}

bool IsTimeToSyslogIn(const char* directory_prefix, const char* name,
                      int seconds) {
  char directory[64];
  std::snprintf(directory, sizeof(directory), "%s%u", directory_prefix,
                static_cast<unsigned>(getuid()));
  char marker[320];
  // The directory text is at most 63 bytes, so the prefix plus '/' always fits. The check guards
  // against an encoding error. The name is cut short if it would overflow what remains.
  int prefix = std::snprintf(marker, sizeof(marker), "%s/", directory);
  if (prefix < 0 || prefix >= static_cast<int>(sizeof(marker))) return false;
  std::snprintf(marker + prefix, sizeof(marker) - prefix, "%s", name);
  // Only the name part is rewritten. Letters, digits, whitespace, '-' and '.' stay, and anything
  // else becomes '_', so "my/tool" becomes "my_tool".
  for (char* c = marker + prefix; *c != '\0'; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (!std::isalnum(u) && !std::isspace(u) && u != '-' && u != '.') *c = '_';
  }

  // Its result is ignored, because an existing directory is fine. The lstat check below decides
  // whether the directory can be used.
  mkdir(directory, 0700);
  // The folder sits in a place everyone writes to: a symbolic link planted
  // there must not steer the marker into another folder of this user.
  struct stat info;
  // lstat reports a symbolic link as a link, so S_ISDIR rejects it. Only the 0777 bits are
  // compared, so a sticky bit on a 0700 directory still passes.
  if (lstat(directory, &info) != 0 || info.st_uid != getuid() ||
      !S_ISDIR(info.st_mode) || (info.st_mode & 0777) != 0700) {
    return false;
  }
  const int dir_fd =
      open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return false;
  struct stat opened;
  // The device and inode must match what lstat saw. This ties the opened descriptor to the
  // directory that was checked, even if the path was swapped in between.
  if (fstat(dir_fd, &opened) != 0 || opened.st_dev != info.st_dev ||
      opened.st_ino != info.st_ino) {
    close(dir_fd);
    return false;
  }
  const char* marker_name = marker + prefix;
  struct stat marker_info;
  // A marker that exists and was touched within the last `seconds` blocks the call. For example,
  // with 3600 seconds and a marker written 100 seconds ago, mtime is at least now minus 3600, so
  // the result is false. With negative seconds, any existing marker counts as old.
  if (fstatat(dir_fd, marker_name, &marker_info, AT_SYMLINK_NOFOLLOW) == 0 &&
      marker_info.st_mtime >= time(nullptr) - seconds) {
    close(dir_fd);
    return false;
  }
  // O_NOFOLLOW makes a symbolic-link marker fail instead of truncating its target. On an existing
  // file, O_TRUNC renews the mtime, which starts the next interval.
  const int fd =
      openat(dir_fd, marker_name,
             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  close(dir_fd);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace internal
}  // namespace base

bool IsTimeToSyslog(const char* name, int seconds) {
  return base::internal::IsTimeToSyslogIn("/tmp/initvantor_syslog_dir.", name,
                                          seconds);
}

void SendSyslog(absl::string_view message, bool retry_on_eintr) {
  SendUnixSocketMessage(absl::GetFlag(FLAGS_syslog_util_log_sockaddr), message,
                        retry_on_eintr);
}

bool SendUnixSocketMessage(const std::string& address,
                           absl::string_view message, bool retry_on_eintr) {
  // Addresses longer than 104 bytes are refused before any socket is opened.
  if (address.size() > 104) return false;
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, address.data(), address.size());
  // For "@name", the leading '@' becomes NUL, which selects the abstract namespace.
  if (!address.empty() && address[0] == '@') addr.sun_path[0] = '\0';
  // The length is the address bytes plus 2, with no trailing NUL. For example, "@abc" gives 6, so
  // an abstract name is taken byte for byte.
  const socklen_t length = static_cast<socklen_t>(address.size() + 2);

  bool stream = false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // If the listener is a stream socket, the datagram connect fails and the stream attempt below
  // follows.
  if (fd >= 0 &&
      connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    stream = true;
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
      close(fd);
      return false;
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  // A stream reader finds the message's end by its NUL.
  const std::string buffer(message);
  // buffer is a std::string, so c_str() supplies the NUL that a stream's extra byte sends. An
  // empty message on a datagram socket makes total 0, so nothing is sent and the result is true.
  const size_t total = buffer.size() + (stream ? 1 : 0);
  size_t sent = 0;
  while (sent < total) {
    const ssize_t n =
        send(fd, buffer.c_str() + sent, total - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n == -1 && errno == EINTR && retry_on_eintr) {
      continue;
    } else {
      break;
    }
  }
  close(fd);
  // A send that failed or stopped part-way is not a delivered message.
  return sent == total;
}
