// Stands in for the update agent in the launcher's tests: placed at the
// agent's install path, it starts the launcher as its child and prints the
// launcher's exit status and standard error ("status=N\n" and the bytes).
//
//   launchwarden_test_agent LAUNCHER [--as-nobody | --quit-first |
//                                     --without-setuid-capability |
//                                     --without-setgid-capability]
//
// The launcher starts in a caller's state it must not pass on: a real user
// and group other than root (the effective ones stay root, as under a setuid
// launcher), foreign supplementary groups, descriptors 0 and 1 on pipes and
// more descriptors open, another working folder and file-creation mask,
// blocked and ignored signals, extra environment variables and a 16 MiB soft
// stack limit with a soft limit of 100 open files.
//   --as-nobody   drop every user and group id to 65534 instead
//   --quit-first  exit before the launcher starts; the launcher writes to the
//                 agent's own standard error and is reaped by whoever adopts it
//   --without-setuid-capability, --without-setgid-capability
//                 take the caller's state, then drop the capability to change
//                 user (group) ids from the bounding and inheritable sets, as
//                 a container or a service unit may: the setuid launcher then
//                 starts root in its effective and saved ids only, without
//                 the right to make its real id root

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

constexpr uid_t kNobody = 65534;

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "test agent: %s: %s\n", what, strerror(errno));
  _exit(120);
}

// A close-on-exec copy of `fd` above the descriptors being arranged; closes
// `fd`.
int MoveHigh(int fd) {
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, 30);
  if (high < 0) Fail("fcntl");
  close(fd);
  return high;
}

void TakeCallerState(bool as_nobody, int stderr_fd) {
  int input[2], output[2], spare[2];
  if (pipe(input) != 0 || pipe(output) != 0 || pipe(spare) != 0) Fail("pipe");
  const int zero = open("/dev/zero", O_RDONLY);
  if (zero < 0) Fail("open /dev/zero");
  // Arrange from copies out of the way, so no placement closes a source; the
  // copies and the pipes' other ends close at exec.
  const int sources[] = {MoveHigh(input[0]),  MoveHigh(output[1]),
                         MoveHigh(stderr_fd), MoveHigh(zero),
                         MoveHigh(spare[0]),  MoveHigh(spare[1])};
  MoveHigh(input[1]);
  MoveHigh(output[0]);
  const int targets[] = {0, 1, 2, 7, 8, 9};
  for (int i = 0; i < 6; ++i) {
    if (dup2(sources[i], targets[i]) < 0) Fail("dup2");
  }

  if (chdir("/tmp") != 0) Fail("chdir");
  umask(077);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGUSR2, SIG_IGN);
  setenv("CALLER_SECRET", "1", 1);
  setenv("PATH", "/caller/bin", 1);
  setenv("PWD", "/tmp", 1);

  rlimit limit;
  getrlimit(RLIMIT_STACK, &limit);
  limit.rlim_cur = 16 << 20;
  if (setrlimit(RLIMIT_STACK, &limit) != 0) Fail("stack limit");
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 100;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) Fail("open-files limit");

  if (as_nobody) {
    if (setgroups(0, nullptr) != 0 ||
        setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      Fail("drop to nobody");
    }
    return;
  }
  const gid_t groups[] = {kNobody, 4242};
  if (setgroups(2, groups) != 0 || setresgid(kNobody, 0, 0) != 0 ||
      setresuid(kNobody, 0, 0) != 0) {
    Fail("caller identity");
  }
}

// Leaves `capability` out of every set a program started next could gain it
// from: the bounding set, the inheritable set (root's programs gain what is
// in both) and the ambient set.
void DropCapabilityForGood(int capability) {
  if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) Fail("bounding set");
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2];
  if (syscall(SYS_capget, &header, data) != 0) Fail("capget");
  data[capability / 32].inheritable &= ~(1u << (capability % 32));
  if (syscall(SYS_capset, &header, data) != 0) Fail("capset");
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) {
    Fail("ambient set");
  }
}

[[noreturn]] void ExecLauncher(const char* launcher) {
  char name[] = "launchwarden";
  char* argv[] = {name, nullptr};
  execv(launcher, argv);
  Fail("exec launcher");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr,
            "usage: %s LAUNCHER [--as-nobody | --quit-first | "
            "--without-setuid-capability | --without-setgid-capability]\n",
            argv[0]);
    return 2;
  }
  const char* launcher = argv[1];
  const std::string mode = argc > 2 ? argv[2] : "";

  if (mode == "--quit-first") {
    // Readable once the agent has ended and its child has a new parent. A pipe
    // that the agent's exit closes would not do: the kernel closes an exiting
    // process's descriptors before it hands its children on, and the launcher
    // could still find the agent as its parent.
    const int agent = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    if (agent < 0) Fail("pidfd_open");
    const pid_t child = fork();
    if (child < 0) Fail("fork");
    if (child == 0) {
      pollfd ended = {agent, POLLIN, 0};
      int ready;
      while ((ready = poll(&ended, 1, -1)) < 0 && errno == EINTR) {
      }
      if (ready != 1) Fail("poll");
      close(agent);
      // The agent has exited: start the launcher orphaned.
      TakeCallerState(false, dup(2));
      ExecLauncher(launcher);
    }
    return 0;
  }

  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) Fail("pipe");
  const pid_t child = fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    TakeCallerState(mode == "--as-nobody", dup(errors[1]));
    if (mode == "--without-setuid-capability")
      DropCapabilityForGood(CAP_SETUID);
    if (mode == "--without-setgid-capability")
      DropCapabilityForGood(CAP_SETGID);
    ExecLauncher(launcher);
  }
  close(errors[1]);
  // The launcher's standard error reaches its end when the launcher exits:
  // the daemon it starts must not hold it.
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(errors[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  int status;
  if (waitpid(child, &status, 0) != child) Fail("waitpid");
  const int code =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("status=%d\n%s", code, text.c_str());
  return 0;
}
