#ifndef PLATFORM_SYSTEM_STANDARD_DIRECTORIES_H_
#define PLATFORM_SYSTEM_STANDARD_DIRECTORIES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The platform's codes of the standard folders that the search knows.
inline constexpr uint64_t kLibraryDirectoryCode = 5;
inline constexpr uint64_t kApplicationSupportDirectoryCode = 14;

// Where a standard folder is searched for: the current user's, or the
// machine's.
enum class SearchPathDomain { kUser, kLocal };

// The platform's search for a standard folder: the paths of `directory` in
// `domain`, best first, whether or not they exist. The machine's Library folder
// is "/Library" under the system root (platform/system/system_root.h) and its
// Application Support folder "/Library/Application Support"; the user's lie in
// the home folder of CurrentProcessIdentity(), written "~/Library" and so on
// unless `expand_tilde`. Empty for a code the search does not know, and for a
// user folder to be expanded when no home folder is known.
std::vector<std::string> SearchPathForDirectoriesInDomains(
    uint64_t directory, SearchPathDomain domain, bool expand_tilde);

}  // namespace platform

#endif  // PLATFORM_SYSTEM_STANDARD_DIRECTORIES_H_
