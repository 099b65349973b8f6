#ifndef LAUNCHWARDEN_CONFINEMENT_H_
#define LAUNCHWARDEN_CONFINEMENT_H_

#include <cstdint>
#include <string_view>

// Whether the launcher runs with a root folder other than the system's, as
// after a chroot: the counterpart here of the platform's per-process
// root-folder record.

namespace launchwarden {

// Sets `confined` when the process's root folder is not the system's. Returns
// 0, or the error number of a failed query (no answer can be had).
int ProbeConfinement(bool* confined);

// Ends the process when the probe fails (71) or finds it confined (78).
void CheckNotConfined();

// Reads a mount table in the kernel's per-process form (mountinfo: one mount a
// line, its id first, then its parent's id, its device, the folder of its file
// system it shows and where it is mounted, both as seen from the reader's
// root) and tells whether the mount with `root_mount_id`, the one holding the
// reader's root folder, shows the whole of its file system at the reader's
// root. A mount missing from the table is not: the kernel leaves out mounts
// whose own root the reader cannot reach.
bool MountShowsWholeFileSystemAtRoot(std::string_view mountinfo,
                                     uint64_t root_mount_id);

}  // namespace launchwarden

#endif  // LAUNCHWARDEN_CONFINEMENT_H_
