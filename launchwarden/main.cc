// Launchwarden: started by the update agent, it starts the update daemon as a
// detached root process with a clean environment, once it has made sure that
// it runs as root, that nobody but root can change the daemon's folders, and
// that its caller, the daemon and the agent's bundle are signed as it is.
// Installed setuid root. It reads no argument; every path is compiled in.

#include <sysexits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "launchwarden/confinement.h"
#include "launchwarden/daemon_spawn.h"
#include "launchwarden/path_permissions.h"
#include "launchwarden/process_identity.h"
#include "launchwarden/resource_limits.h"
#include "launchwarden/settings.h"
#include "launchwarden/signature_checks.h"
#include "launchwarden/system_version.h"
#include "platform/security/code_signing/code_signing.h"

int main() {
  using namespace launchwarden;
  const Settings& settings = BuildSettings();

  CheckRunsAsRoot();
  CheckNotConfined();
  BecomeRootEntirely();
  CheckSystemVersion(settings);
  SetProcessCountLimit(settings.keep_unraisable_hard_limits);
  RaiseResourceLimits(settings.keep_unraisable_hard_limits);
  // The platform also moves the launcher into its root service (bootstrap)
  // namespace here, for the daemon to inherit. Services here are not looked
  // up through a namespace a process inherits, so there is nothing to leave.
  const uid_t root = JoinRootGroups();
  CheckPathPermissions(settings.daemon_path, root);

  const platform::CodeSigning signing(settings.signing_registry != nullptr
                                          ? settings.signing_registry
                                          : platform::kSigningRegistryPath);
  const std::string leaf_hash = OwnLeafHash(signing);
  VerifyCaller(signing, leaf_hash, settings.agent_path);
  VerifyCodeOnDisk(signing, leaf_hash, settings.daemon_path, kDaemonIdentifier,
                   "can't get code signing info for daemon",
                   "daemon verification failed");
  VerifyCodeOnDisk(signing, leaf_hash, settings.bundle_path, kBundleIdentifier,
                   "can't get code signing info for bundle",
                   "bundle verification failed");

  PrepareWorkingState();
  SpawnDaemon(settings.daemon_path);
  exit(EX_OK);
}
