/*
 * Maps a standard-folder code and a domain to at most one path. The machine's path lies under the
 * system root; the user's is written "~/..." or placed under the current identity's home folder.
 */
#include "platform/system/standard_directories.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "platform/system/process_identity.h"
#include "platform/system/system_root.h"

namespace platform {
namespace {

// The folder's path below the domain's top ("Library", ...); "" when unknown.
absl::string_view RelativePath(uint64_t directory) {
  switch (directory) {
    case kLibraryDirectoryCode:
      return "Library";
    case kApplicationSupportDirectoryCode:
      return "Library/Application Support";
    default:
      return "";
  }
}

}  // namespace

std::vector<std::string> SearchPathForDirectoriesInDomains(
    uint64_t directory, SearchPathDomain domain, bool expand_tilde) {
  const absl::string_view relative = RelativePath(directory);
  if (relative.empty()) return {};
  if (domain == SearchPathDomain::kLocal) {
    return {SystemPath(absl::StrCat("/", relative))};
  }
  if (!expand_tilde) return {absl::StrCat("~/", relative)};
  std::string home = CurrentProcessIdentity().home;
  if (home.empty()) return {};
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // A home of "/" would otherwise give "//Library", so it gives "/Library" instead.
  if (home == "/") return {absl::StrCat("/", relative)};
  return {absl::StrCat(home, "/", relative)};
}

}  // namespace platform
