/*
 * Looks up one application preference by reading XML property lists from three folders, in a fixed
 * order: the forced folder under the system root, then the user's home taken from
 * CurrentProcessIdentity, then the machine folder under the system root. Each lookup reads and
 * parses its file again on every call; nothing is cached. An application id is checked before any
 * path is built, so it can only name a file directly inside these folders. The forced check reads
 * only the first place.
 */
#include "platform/system/managed_preferences.h"

#include <string>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/property_list_xml.h"
#include "platform/system/process_identity.h"
#include "platform/system/system_root.h"

namespace platform {
namespace {

// Rejects "", ".", "..", any "/" and any embedded NUL. Each of these could make the joined path
// point somewhere other than a file directly in the folder.
bool IsPlainFileName(absl::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         !absl::StrContains(name, '/') &&
         !absl::StrContains(name, absl::string_view("\0", 1));
}

// The value of `key` in the property list at `path`, if it holds one.
std::optional<Value> ValueInFile(const std::string& path,
                                 absl::string_view key) {
  // A file that cannot be read, a list that does not parse, and a missing key all give nothing.
  // The caller then moves on to the next place.
  std::optional<std::string> xml =
      FileManager::defaultManager().contentsAtPath(path);
  if (!xml.has_value()) return std::nullopt;
  absl::StatusOr<Value> list = ParsePropertyListXml(*xml);
  if (!list.ok()) return std::nullopt;
  const Value* value = list->Find(key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::string ForcedFile(absl::string_view application_id) {
  return SystemPath(
      absl::StrCat("/Library/Managed Preferences/", application_id, ".plist"));
}

}  // namespace

std::optional<Value> PreferencesCopyAppValue(absl::string_view key,
                                             absl::string_view application_id) {
  if (!IsPlainFileName(application_id)) return std::nullopt;
  if (auto value = ValueInFile(ForcedFile(application_id), key)) return value;
  // When the home is empty, the user's step is skipped. Otherwise the path would become
  // "/Library/Preferences/...", which is the machine's folder but outside the system root.
  const std::string home = CurrentProcessIdentity().home;
  if (!home.empty()) {
    if (auto value = ValueInFile(absl::StrCat(home, "/Library/Preferences/",
                                              application_id, ".plist"),
                                 key)) {
      return value;
    }
  }
  return ValueInFile(SystemPath(absl::StrCat("/Library/Preferences/",
                                             application_id, ".plist")),
                     key);
}

bool PreferencesAppValueIsForced(absl::string_view key,
                                 absl::string_view application_id) {
  // Short-circuits on an invalid id, so no path is built from it.
  return IsPlainFileName(application_id) &&
         ValueInFile(ForcedFile(application_id), key).has_value();
}

}  // namespace platform
