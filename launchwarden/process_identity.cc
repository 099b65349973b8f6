#include "launchwarden/process_identity.h"

#include <grp.h>
#include <pwd.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>

#include "launchwarden/exit_forms.h"

namespace launchwarden {

void CheckRunsAsRoot() {
  const uid_t user = geteuid();
  if (user != 0) {
    ExitPlain(EX_NOPERM, "user %d is not superuser", static_cast<int>(user));
  }
}

namespace {

// A caller without the capability to change ids (dropped from its bounding
// set, as a container or a service unit may) starts the setuid launcher with
// its own real id and root's effective and saved ids. Changing the id to root
// then succeeds yet changes only the effective id, so the call's result alone
// does not tell whether the process became root entirely: the ids do.
bool UserIdsAreAllRoot() {
  uid_t real, effective, saved;
  return getresuid(&real, &effective, &saved) == 0 && real == 0 &&
         effective == 0 && saved == 0;
}

bool GroupIdsAreAllRoot() {
  gid_t real, effective, saved;
  return getresgid(&real, &effective, &saved) == 0 && real == 0 &&
         effective == 0 && saved == 0;
}

}  // namespace

void BecomeRootEntirely() {
  if (setuid(0) != 0) ExitSystemError(EX_NOPERM, "can't setuid 0");
  if (!UserIdsAreAllRoot()) {
    errno = EPERM;  // the kernel kept the ids this process may not change
    ExitSystemError(EX_NOPERM, "can't setuid 0");
  }
  if (setgid(0) != 0) ExitSystemError(EX_NOPERM, "can't setgid 0");
  if (!GroupIdsAreAllRoot()) {
    errno = EPERM;
    ExitSystemError(EX_NOPERM, "can't setgid 0");
  }
}

uid_t JoinRootGroups() {
  if (initgroups("root", 0) != 0) {
    ExitSystemError(EX_OSERR, "can't initgroups");
  }
  errno = 0;
  const passwd* root = getpwuid(0);
  if (root == nullptr) {
    if (errno == 0) errno = ENOENT;
    ExitSystemError(EX_OSERR, "can't get root's uuid");
  }
  return root->pw_uid;
}

}  // namespace launchwarden
