#include "launchwarden/daemon_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include "launchwarden/exit_forms.h"
#include "launchwarden/settings.h"

namespace launchwarden {
namespace {

// The flags of the spawn. The platform also has a flag that closes every
// descriptor the file actions do not name; here a file action does that
// (AddCloseEveryOtherDescriptor).
constexpr short kSpawnFlags =
    POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID;

void SetSpawnAttributes(posix_spawnattr_t* attributes) {
  if (const int error = posix_spawnattr_init(attributes); error != 0) {
    ExitCode(EX_UNAVAILABLE, error, "can't init spawn attrs");
  }
  if (const int error = posix_spawnattr_setflags(attributes, kSpawnFlags);
      error != 0) {
    ExitCode(EX_OSERR, error, "can't set spawn flags");
  }
  sigset_t every_signal;
  sigfillset(&every_signal);
  if (const int error =
          posix_spawnattr_setsigdefault(attributes, &every_signal);
      error != 0) {
    ExitCode(EX_OSERR, error, "can't set default signal handlers");
  }
  sigset_t no_signal;
  sigemptyset(&no_signal);
  if (const int error = posix_spawnattr_setsigmask(attributes, &no_signal);
      error != 0) {
    ExitCode(EX_OSERR, error, "can't clear signal mask");
  }
  // The platform's processor-type preference and bootstrap port have no
  // counterpart here: there is one architecture, and the daemon inherits no
  // service namespace from the caller (see main.cc).
}

void SetFileActions(posix_spawn_file_actions_t* actions) {
  if (const int error = posix_spawn_file_actions_init(actions); error != 0) {
    ExitCode(EX_UNAVAILABLE, error, "can't init file actions");
  }
  if (const int error = posix_spawn_file_actions_addopen(
          actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      error != 0) {
    ExitCode(EX_OSERR, error, "can't point /dev/null to stdin");
  }
  if (const int error = posix_spawn_file_actions_addopen(
          actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      error != 0) {
    ExitCode(EX_OSERR, error, "can't point stdout to /dev/null");
  }
  if (const int error = posix_spawn_file_actions_adddup2(actions, STDOUT_FILENO,
                                                         STDERR_FILENO);
      error != 0) {
    ExitCode(EX_OSERR, error,
             "can't point stderr to /dev/null (as dup2 of stdout)");
  }
  // Close-on-exec by default: nothing the caller left open, and nothing the
  // launcher opened, reaches the daemon.
  if (const int error = posix_spawn_file_actions_addclosefrom_np(actions, 3);
      error != 0) {
    ExitCode(EX_OSERR, error, "can't set spawn flags");
  }
}

}  // namespace

void PrepareWorkingState() {
  if (chdir("/") != 0) ExitSystemError(EX_OSFILE, "can't chdir to /");
  umask(022);
  alarm(0);
}

void SpawnDaemon(const char* path) {
  posix_spawnattr_t attributes;
  SetSpawnAttributes(&attributes);
  posix_spawn_file_actions_t actions;
  SetFileActions(&actions);
  pid_t daemon;
  if (const int error =
          posix_spawn(&daemon, path, &actions, &attributes,
                      const_cast<char* const*>(kDaemonArguments),
                      const_cast<char* const*>(kDaemonEnvironment));
      error != 0) {
    ExitCode(EX_UNAVAILABLE, error, "can't summon Daemon");
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
}

}  // namespace launchwarden
