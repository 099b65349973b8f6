/*
 * Answers host-name questions from the running system, or from a test's DynamicStoreContents when
 * one is installed. The override sits in one global optional behind a mutex, and each query copies
 * it first. When it is set, it answers everything, including whether Create returns a store at
 * all. Otherwise the local host name comes from gethostname cut at the first dot, and the computer
 * name from the PRETTY_HOSTNAME line of the machine-info file. ScopedDynamicStoreContents saves
 * the override it replaces and restores it on destruction, so nested scopes must end in reverse
 * order.
 */
#include "platform/system/dynamic_store.h"

#include <limits.h>
#include <unistd.h>

#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "absl/synchronization/mutex.h"
#include "platform/foundation/file_manager.h"
#include "platform/system/system_root.h"

namespace platform {
namespace {

absl::Mutex& ContentsMutex() {
  static auto* mutex = new absl::Mutex;
  return *mutex;
}

std::optional<DynamicStoreContents>& ContentsOverride()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(ContentsMutex()) {
  static auto* contents = new std::optional<DynamicStoreContents>;
  return *contents;
}

// Returns a copy, so callers read the contents without holding the lock.
std::optional<DynamicStoreContents> CurrentOverride() {
  absl::MutexLock lock(&ContentsMutex());
  return ContentsOverride();
}

// A shell-style value: quoted ('...' literally, "..." with backslash escapes)
// or bare.
std::string Unquote(absl::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
      // A backslash is dropped and the next character kept as is, so "a\"b" gives a"b. A backslash
      // in last place is kept.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      text.push_back(value[i]);
    }
    return text;
  }
  // Unmatched quotes and single-character values fall through and are kept verbatim.
  return std::string(value);
}

}  // namespace

std::unique_ptr<DynamicStore> DynamicStore::Create(absl::string_view name) {
  if (std::optional<DynamicStoreContents> contents = CurrentOverride();
      contents.has_value() && !contents->available) {
    return nullptr;
  }
  return std::unique_ptr<DynamicStore>(new DynamicStore());
}

std::optional<std::string> DynamicStore::LocalHostName() const {
  if (std::optional<DynamicStoreContents> contents = CurrentOverride()) {
    return contents->local_host_name;
  }
  char name[HOST_NAME_MAX + 1] = {};
  // The buffer is zeroed and one byte is held back, so the name stays NUL-terminated even if it is
  // truncated.
  if (gethostname(name, sizeof(name) - 1) != 0) return std::nullopt;
  // Keeps the part before the first dot, so "build.example.com" gives "build"; with no dot, the
  // whole name is kept.
  std::string label(
      absl::string_view(name).substr(0, absl::string_view(name).find('.')));
  if (label.empty()) return std::nullopt;
  return label;
}

std::optional<std::string> DynamicStore::ComputerName() const {
  if (std::optional<DynamicStoreContents> contents = CurrentOverride()) {
    return contents->computer_name;
  }
  std::optional<std::string> text =
      FileManager::defaultManager().contentsAtPath(
          SystemPath("/etc/machine-info"));
  if (!text.has_value()) return std::nullopt;
  return PrettyHostNameFromMachineInfo(*text);
}

std::optional<std::string> PrettyHostNameFromMachineInfo(
    absl::string_view text) {
  std::optional<std::string> found;
  for (absl::string_view line : absl::StrSplit(text, '\n')) {
    line = absl::StripAsciiWhitespace(line);
    if (!absl::ConsumePrefix(&line, "PRETTY_HOSTNAME=")) continue;
    // A later assignment replaces an earlier one, as in a shell.
    found = Unquote(absl::StripAsciiWhitespace(line));
  }
  // An empty value, as in PRETTY_HOSTNAME="", counts as no name.
  if (found.has_value() && found->empty()) return std::nullopt;
  return found;
}

ScopedDynamicStoreContents::ScopedDynamicStoreContents(
    DynamicStoreContents contents) {
  absl::MutexLock lock(&ContentsMutex());
  previous_ = std::exchange(ContentsOverride(), std::move(contents));
}

ScopedDynamicStoreContents::~ScopedDynamicStoreContents() {
  absl::MutexLock lock(&ContentsMutex());
  ContentsOverride() = std::move(previous_);
}

}  // namespace platform
