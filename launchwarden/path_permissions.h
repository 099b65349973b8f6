#ifndef LAUNCHWARDEN_PATH_PERMISSIONS_H_
#define LAUNCHWARDEN_PATH_PERMISSIONS_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace launchwarden {

// Every prefix of `path` that ends at a folder boundary, shortest first: "/",
// each prefix ending before a "/", then the whole path.
std::vector<std::string> PathPrefixes(std::string_view path);

// Checks that nobody but root can change anything on the way to `path`: for
// each prefix, in order, that it is not a symbolic link (72), not writable by
// group or others (72), owned by root (78), and that no access-control entry
// lets another user change it (78). Ends the process at the first failure;
// failures to read are 77 (the status) and 71 (the list). `root` is root's
// identity from the user database.
void CheckPathPermissions(const char* path, uid_t root);

}  // namespace launchwarden

#endif  // LAUNCHWARDEN_PATH_PERMISSIONS_H_
