#include "launchwarden/confinement.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "absl/base/config.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

#if defined(ABSL_HAVE_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

namespace launchwarden {
namespace {

// The leak check at exit reads /proc, which a jail may lack: run it now.
void CheckLeaksBeforeTheJail() {
#if defined(ABSL_HAVE_ADDRESS_SANITIZER)
  __lsan_do_leak_check();
#endif
}

[[noreturn]] void CheckNotConfinedInside(const std::string& jail) {
  CheckLeaksBeforeTheJail();
  if (chroot(jail.c_str()) != 0 || chdir("/") != 0) exit(1);
  CheckNotConfined();
  exit(0);
}

TEST(ConfinementTest, AChrootIsConfinement) {
  bool confined = true;
  ASSERT_EQ(ProbeConfinement(&confined), 0);
  EXPECT_FALSE(confined) << "the tests run chrooted";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to chroot";

  const vt_testing::ScopedTempDir jail;
  EXPECT_EXIT(CheckNotConfinedInside(jail.path()),
              ::testing::ExitedWithCode(78), "launchwarden: chrooted: ");
}

TEST(ConfinementTest, FindsTheMountOfTheRootInTheMountTable) {
  const std::string host =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "24 28 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw\n";
  const struct {
    const char* name;
    std::string table;
    uint64_t root_mount_id;
    bool whole;
  } cases[] = {
      {"a host's root", host, 28, true},
      {"the last line, without its newline",
       "22 28 0:21 / /proc rw - proc proc rw\n28 1 254:0 / / rw - ext4 a rw",
       28, true},
      {"a folder bind-mounted onto itself",
       "22 100 0:21 / /proc rw - proc proc rw\n"
       "100 28 254:0 /tmp/vt-x/jail / rw - ext4 /dev/vda rw\n",
       100, false},
      {"a folder with a space in its name",
       "100 28 254:0 /tmp/a\\040jail / rw - ext4 /dev/vda rw\n", 100, false},
      {"the root's mount left out (a plain folder)",
       "22 28 0:21 / /proc rw - proc proc rw\n", 28, false},
      {"the id only as a parent", host, 1, false},
      {"the id only as the start of another", host, 2, false},
      {"mounted elsewhere", host, 22, false},
      {"an empty table", "", 28, false},
      {"a cut line", "28 1 254:0 /", 28, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MountShowsWholeFileSystemAtRoot(c.table, c.root_mount_id),
              c.whole);
  }
}

// What the child that sets up a jail made of.
enum class Jail {
  kNone,                   // the namespaces only, "/" stays the real root
  kFolderOntoItself,       // a folder bind-mounted onto itself
  kFileSystem,             // a file system of its own (a tmpfs)
  kFolderWithFakeProcess,  // a plain folder with a /proc of its maker's
};

struct JailCase {
  const char* name;
  Jail jail;
  // A process-id namespace whose first process (the reference of the check)
  // stays outside the jail and mounts the namespace's /proc into it; else the
  // jail gets this process's /proc.
  bool first_process_outside;
  int status;
};

constexpr int kRefused = 100;  // the host refused a namespace or a mount

// Makes `path` a folder, ignoring that it may already be one.
bool MakeFolder(const std::string& path) {
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

int Refused(const char* what) {
  fprintf(stderr, "%s: %s", what, strerror(errno));
  return kRefused;
}

// In the jail (in its namespace already): enters it and checks.
[[noreturn]] void EnterAndCheck(const std::string& jail, Jail kind) {
  CheckLeaksBeforeTheJail();
  if (kind != Jail::kNone && (chroot(jail.c_str()) != 0 || chdir("/") != 0)) {
    _exit(1);
  }
  CheckNotConfined();
  exit(0);
}

// Runs `EnterAndCheck` as the second process of the process-id namespace the
// caller has just made, the caller's child being its first: that first
// process stays in the real root and mounts the namespace's /proc where the
// second will see it (over the real one when there is no jail).
int CheckBesideAFirstProcessOutside(const std::string& jail, Jail kind) {
  const pid_t first = fork();
  if (first < 0) return Refused("fork");
  if (first == 0) {
    const std::string proc = kind == Jail::kNone ? "/proc" : jail + "/proc";
    if (mount("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              nullptr) != 0) {
      _exit(Refused("mount proc"));
    }
    struct stat root;
    if (stat((proc + "/1/root/").c_str(), &root) != 0) {
      _exit(Refused("reading the first process's root"));
    }
    const pid_t second = fork();
    if (second == 0) EnterAndCheck(jail, kind);
    int status;
    if (second < 0 || waitpid(second, &status, 0) != second) _exit(2);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
  }
  int status;
  if (waitpid(first, &status, 0) != first) return 4;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 5;
}

// In a child of its own mount namespace (and process-id namespace when asked),
// with every mount private so that nothing reaches the host and all goes with
// the namespace: builds the jail, enters it and checks. The child's standard
// error goes to `report`.
int CheckInJail(const std::string& jail, const JailCase& c, int report) {
  dup2(report, STDERR_FILENO);
  if (unshare(CLONE_NEWNS | (c.first_process_outside ? CLONE_NEWPID : 0)) !=
      0) {
    return Refused("unshare");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Refused("making mounts private");
  }
  switch (c.jail) {
    case Jail::kNone:
      break;
    case Jail::kFolderOntoItself:
      if (mount(jail.c_str(), jail.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return Refused("bind mount");
      }
      break;
    case Jail::kFileSystem:
      if (mount("tmpfs", jail.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        return Refused("mount tmpfs");
      }
      break;
    case Jail::kFolderWithFakeProcess:
      // Process 1's root a link to the jail's own "/", as the kernel's would
      // be if the jail were the system's root.
      if (!MakeFolder(jail + "/proc") || !MakeFolder(jail + "/proc/1") ||
          symlink("/", (jail + "/proc/1/root").c_str()) != 0) {
        return 6;
      }
      EnterAndCheck(jail, c.jail);
  }
  if (!MakeFolder(jail + "/proc")) return 7;
  if (c.first_process_outside)
    return CheckBesideAFirstProcessOutside(jail, c.jail);
  if (c.jail != Jail::kNone && mount("/proc", (jail + "/proc").c_str(), nullptr,
                                     MS_BIND | MS_REC, nullptr) != 0) {
    return Refused("bind mount /proc");
  }
  EnterAndCheck(jail, c.jail);
}

// A chroot into a folder that is itself a mount is confinement too, wherever
// /proc tells the system's root; a private namespace alone is not.
TEST(ConfinementTest, AJailThatIsAMountIsConfinement) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for namespaces and chroot";
  const JailCase cases[] = {
      {"private mount namespace, no jail", Jail::kNone, false, 0},
      {"private namespaces, no jail", Jail::kNone, true, 0},
      {"folder bind-mounted onto itself", Jail::kFolderOntoItself, false, 78},
      {"folder bind-mounted onto itself, the first process outside",
       Jail::kFolderOntoItself, true, 78},
      {"a file system of its own, the first process outside", Jail::kFileSystem,
       true, 78},
      {"plain folder with a /proc of its maker's", Jail::kFolderWithFakeProcess,
       false, 78},
  };
  std::string refused;
  for (const JailCase& c : cases) {
    SCOPED_TRACE(c.name);
    const vt_testing::ScopedTempDir jail;
    const vt_testing::ChildResult child = vt_testing::RunInChild(
        [&](int report) { return CheckInJail(jail.path(), c, report); });
    if (child.exit_code == kRefused) {
      refused += std::string("\n  ") + c.name + ": " + child.report;
      continue;
    }
    EXPECT_EQ(child.exit_code, c.status) << child.report;
    if (c.status == 78) {
      EXPECT_THAT(child.report,
                  ::testing::StartsWith("launchwarden: chrooted: "));
    } else {
      EXPECT_EQ(child.report, "");
    }
  }
  if (!refused.empty()) {
    GTEST_SKIP() << "the host refuses what these jails need:" << refused;
  }
}

}  // namespace
}  // namespace launchwarden
