#ifndef LAUNCHWARDEN_PROCESS_IDENTITY_H_
#define LAUNCHWARDEN_PROCESS_IDENTITY_H_

#include <sys/types.h>

// Who the launcher runs as: the checks and changes that make the process
// root's own before it looks at anything else.

namespace launchwarden {

// Ends the process (77) unless its effective user is root.
void CheckRunsAsRoot();

// Makes root the real and saved user and group too, and checks that all
// three user and group ids are root's after the change (77 on failure).
void BecomeRootEntirely();

// Takes root's supplementary groups (71 on failure) and returns root's
// identity as the user database tells it (71 when it has none), which the
// access-control check compares entries with.
uid_t JoinRootGroups();

}  // namespace launchwarden

#endif  // LAUNCHWARDEN_PROCESS_IDENTITY_H_
