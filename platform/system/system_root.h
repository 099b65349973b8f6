#ifndef PLATFORM_SYSTEM_SYSTEM_ROOT_H_
#define PLATFORM_SYSTEM_SYSTEM_ROOT_H_

// The system root below which the system stand-ins read the machine's files,
// so that a test (ScopedSystemRoot) or a run (VT_SYSTEM_ROOT) keeps a machine
// of its own. The other machine and process facts of this folder, mostly for
// the update agent's libraries: managed_preferences.h (property lists under
// "/Library/Managed Preferences" and the preference folders),
// platform_expert.h (the hardware serial number, from the DMI table under
// "/sys"), dynamic_store.h (the machine's names), operating_system_version.h,
// standard_directories.h, executable_path.h, process_identity.h (an identity
// that tests set with ScopedProcessIdentity), boot_session.h (the boot-session
// identifier from /proc/sys/kernel/random/boot_id; ScopedBootSessionUUID for
// tests) and memory_footprint.h.

#include <optional>
#include <string>

#include "absl/strings/string_view.h"

namespace platform {

// The folder that stands for the machine's file-system root in the system
// stand-ins that read machine files (managed preferences, the machine's
// standard folders, the OS version record, the hardware registry under
// "sys"): "/" unless a ScopedSystemRoot set another. Never ends in "/" unless
// it is "/" itself.
std::string SystemRoot();

// `path` (absolute, as on a real machine: "/Library/Preferences") under the
// system root: "/Library/Preferences" itself for the root "/", else
// "<root>/Library/Preferences".
std::string SystemPath(absl::string_view path);

// Makes the folder named by VT_SYSTEM_ROOT in the environment the system root
// for the rest of the process, when it is set and not empty (ignored in a
// process started setuid or setgid). For the stand-ins of the system's own
// programs, which a run in a folder of its own starts with it; libraries
// never read the variable themselves.
void UseSystemRootFromEnvironment();

// For its lifetime, makes `root` the system root, so that a test can lay out a
// machine's files in a folder of its own.
class ScopedSystemRoot {
 public:
  explicit ScopedSystemRoot(std::string root);
  ~ScopedSystemRoot();
  ScopedSystemRoot(const ScopedSystemRoot&) = delete;
  ScopedSystemRoot& operator=(const ScopedSystemRoot&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace platform

#endif  // PLATFORM_SYSTEM_SYSTEM_ROOT_H_
