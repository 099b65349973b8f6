#ifndef LAUNCHWARDEN_ACCESS_CONTROL_LIST_H_
#define LAUNCHWARDEN_ACCESS_CONTROL_LIST_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A folder's access-control list, as the kernel keeps it in the extended
// attribute "system.posix_acl_access". Read without a library: the launcher
// links nothing but the C and C++ runtimes.

namespace launchwarden {

struct AclEntry {
  uint16_t tag;          // ACL_USER_OBJ, ACL_USER, ... (linux/posix_acl.h)
  uint16_t permissions;  // ACL_READ | ACL_WRITE | ACL_EXECUTE
  uint32_t qualifier;    // the user or group of ACL_USER and ACL_GROUP
};

// Reads the list of `path` without following a symbolic link. `*present`
// tells whether it has one: a folder without one, or on a filesystem without
// lists, has none. Returns 0 or an error number.
int ReadAccessControlList(const char* path, bool* present, std::string* value);

// Parses the attribute's value. EINVAL when it is not a list of the kernel's
// format (version 2, whole entries); ENOTSUP at an entry whose tag is none of
// the known ones. 0 otherwise.
int ParseAccessControlList(std::string_view value,
                           std::vector<AclEntry>* entries);

// Whether `entry` lets someone other than `root` change the folder. Only the
// entries that name a user or a group grant beyond the mode bits (which the
// permission check reads itself); of those, an entry for root's user passes,
// every other that allows writing (adding, removing or renaming entries of
// the folder) does not. A group entry never stands for root: members of a
// group need not be root.
bool AllowsChangeByOthers(const AclEntry& entry, uid_t root);

}  // namespace launchwarden

#endif  // LAUNCHWARDEN_ACCESS_CONTROL_LIST_H_
