/*
 * Walks from the root folder down to the daemon's path and ends the process at the first prefix
 * that anyone but root could change or redirect. PathPrefixes yields the prefixes shortest first,
 * so a loose parent is reported before anything beneath it. Each prefix is read with lstat, which
 * catches a symbolic link instead of following it, then checked for mode bits, owner and
 * access-control entries.
 */
#include "launchwarden/path_permissions.h"

#include <sys/stat.h>
#include <sysexits.h>

#include <cerrno>

#include "launchwarden/access_control_list.h"
#include "launchwarden/exit_forms.h"

namespace launchwarden {
namespace {

// A path with no list passes; a list that can't be read or parsed ends the process with 71.
void CheckAccessControlList(const char* prefix, uid_t root) {
  bool present = false;
  std::string value;
  if (const int error = ReadAccessControlList(prefix, &present, &value);
      error != 0) {
    errno = error;
    ExitSystemError(EX_OSERR, "couldn't get acl on %s", prefix);
  }
  if (!present) return;
  std::vector<AclEntry> entries;
  const int error = ParseAccessControlList(value, &entries);
  if (error == EINVAL) {
    errno = error;
    ExitSystemError(EX_OSERR, "couldn't get acl on %s", prefix);
  }
  if (error != 0) {
    // An entry of a kind this launcher does not know: its tag cannot be read.
    errno = error;
    ExitSystemError(EX_OSERR, "getting ACL tag for %s", prefix);
  }
  for (const AclEntry& entry : entries) {
    if (AllowsChangeByOthers(entry, root)) {
      ExitPlain(EX_CONFIG, "loose permissions (extended ACL) on %s", prefix);
    }
  }
}

}  // namespace

std::vector<std::string> PathPrefixes(std::string_view path) {
  std::vector<std::string> prefixes = {"/"};
  // The search starts at 1 so the leading slash never yields an empty prefix; for "/a/b" it finds
  // the slash at 2 and adds "/a".
  for (size_t slash = path.find('/', 1); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    prefixes.emplace_back(path.substr(0, slash));
  }
  // The whole path comes last; for "/" it is skipped so the root appears once.
  if (path.size() > 1) prefixes.emplace_back(path);
  return prefixes;
}

void CheckPathPermissions(const char* path, uid_t root) {
  for (const std::string& prefix : PathPrefixes(path)) {
    const char* name = prefix.c_str();
    struct stat status;
    if (lstat(name, &status) != 0) {
      ExitSystemError(EX_NOPERM, "can't stat %s", name);
    }
    if (S_ISLNK(status.st_mode)) ExitPlain(EX_OSFILE, "%s is a symlink", name);
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      ExitPlain(EX_OSFILE, "loose permissions (%o) on %s",
                static_cast<unsigned>(status.st_mode & 07777), name);
    }
    if (status.st_uid != 0) {
      ExitPlain(EX_CONFIG, "non-root user %u owns %s",
                static_cast<unsigned>(status.st_uid), name);
    }
    CheckAccessControlList(name, root);
  }
}

}  // namespace launchwarden
