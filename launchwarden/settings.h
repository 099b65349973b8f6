#ifndef LAUNCHWARDEN_SETTINGS_H_
#define LAUNCHWARDEN_SETTINGS_H_

// What the launcher takes as given. Everything here is compiled in: a setuid
// program reads no path, name or switch from its argument vector, its
// environment or its working folder.

namespace launchwarden {

// Signing identifiers of the three pieces of code the launcher verifies.
inline constexpr char kAgentIdentifier[] = "com.vantor.Ravelin.Agent";
inline constexpr char kDaemonIdentifier[] = "VantorSoftwareUpdateDaemon";
inline constexpr char kBundleIdentifier[] = "com.vantor.Ravelin";

// The requirement every one of them must satisfy: signed with the launcher's
// own leaf certificate (its SHA-1 in hexadecimal) and with the identifier.
inline constexpr char kCodeRequirementTemplate[] =
    "certificate leaf = H\"%s\" and identifier \"%s\"";

// The daemon's start: its argument vector and its whole environment.
inline constexpr const char* kDaemonArguments[] = {"VantorSoftwareUpdateDaemon",
                                                   "-fallback", "YES", nullptr};
inline constexpr const char* kDaemonEnvironment[] = {
    "USER=root", "PWD=/", "PATH=/usr/bin:/bin:/usr/sbin:/sbin", nullptr};

// What differs between the installed build and the test build.
struct Settings {
  const char* daemon_path;
  const char* agent_path;   // the only parent allowed to start the launcher
  const char* bundle_path;  // the agent's bundle
  const char* signing_registry;
  // The system release the version check reads, in the platform's form
  // ("major.minor.patch" of the kernel). The installed build has it compiled
  // in; the test build reads it from `darwin_release_file` instead, so that
  // one binary can meet every version.
  const char* darwin_release;
  const char* darwin_release_file;
  // When a hard resource limit cannot be raised (the test machines' root has
  // no CAP_SYS_RESOURCE), keep it and set the soft limit within it instead of
  // failing: for the process count and the table of limits. Test build only.
  bool keep_unraisable_hard_limits;
};

// The settings of this build (build_settings.cc, compiled once per build).
const Settings& BuildSettings();

}  // namespace launchwarden

#endif  // LAUNCHWARDEN_SETTINGS_H_
