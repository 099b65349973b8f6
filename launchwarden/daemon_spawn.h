#ifndef LAUNCHWARDEN_DAEMON_SPAWN_H_
#define LAUNCHWARDEN_DAEMON_SPAWN_H_

namespace launchwarden {

// Puts the launcher into the state the daemon inherits: working folder "/"
// (72 on failure), file-creation mask 022, no pending alarm.
void PrepareWorkingState();

// Starts the daemon at `path` detached: in a session of its own, every signal
// at its default action and none blocked, descriptors 0 to 2 on "/dev/null"
// and no other descriptor, with the fixed argument vector and environment.
// Does not wait for it. Ends the process at a failure (69 or 71, with the
// failing call's error); returns once the daemon runs.
void SpawnDaemon(const char* path);

}  // namespace launchwarden

#endif  // LAUNCHWARDEN_DAEMON_SPAWN_H_
