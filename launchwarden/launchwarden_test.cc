// Runs the launcher as it runs installed: setuid root, started by an agent at
// the agent's path, against an install root of its own (the test build) with a
// signing registry of the test's making, and checks what the daemon it starts
// is given and how each failure ends.

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "launchwarden/elf_needed.h"
#include "testing/code_signing/signing_fixture.h"
#include "testing/file_contents.h"

namespace launchwarden {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kRoot[] = LAUNCHWARDEN_TEST_ROOT;
const std::string kBundle =
    std::string(kRoot) +
    "/Library/Vantor/VantorSoftwareUpdate/VantorSoftwareUpdate.bundle";
const std::string kHelpers = kBundle + "/Contents/Helpers";
const std::string kDaemon = kHelpers + "/VantorSoftwareUpdateDaemon";
const std::string kAgent = kHelpers +
                           "/VantorSoftwareUpdateAgent.app/Contents/MacOS/"
                           "VantorSoftwareUpdateAgent";
const std::string kLauncher = kHelpers + "/launchwarden";
const std::string kRegistry = std::string(kRoot) + "/signing-registry";
const std::string kRelease = std::string(kRoot) + "/darwin-release";
const std::string kDaemonReport = std::string(kRoot) + "/daemon-report";

// The status texts of the code-signing stand-in, as the launcher prints them.
constexpr char kUnsigned[] = "the code is not signed";
constexpr char kRequirementFailed[] =
    "the code does not satisfy the code requirement";
constexpr char kModified[] =
    "invalid signature (the code has changed since it was signed)";

struct Outcome {
  int status = -1;
  std::string error;  // the launcher's standard error
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "status " << outcome.status << ", stderr \"" << outcome.error
             << "\"";
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// "status=N\n" followed by the launcher's standard error.
Outcome ParseOutcome(const std::string& text) {
  Outcome outcome;
  const size_t newline = text.find('\n');
  if (text.rfind("status=", 0) != 0 || newline == std::string::npos) {
    outcome.error = "unparsable agent output: " + text;
    return outcome;
  }
  outcome.status = std::stoi(text.substr(7, newline - 7));
  outcome.error = text.substr(newline + 1);
  return outcome;
}

// Runs `agent`, which starts `launcher`, and returns what the agent saw.
Outcome RunAgent(const std::string& agent, const std::string& mode = "",
                 const std::string& launcher = kLauncher) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    if (mode.empty()) {
      execl(agent.c_str(), agent.c_str(), launcher.c_str(),
            static_cast<char*>(nullptr));
    } else {
      execl(agent.c_str(), agent.c_str(), launcher.c_str(), mode.c_str(),
            static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(out[1]);
  const std::string text = ReadAll(out[0]);
  close(out[0]);
  int status;
  waitpid(child, &status, 0);
  return ParseOutcome(text);
}

// Runs the agent in a process-id namespace of its own, where this test's
// helper is the first process: the agent exits before the launcher starts, so
// the launcher is handed to that first process, as to the system's. Returns
// the launcher's outcome, or a status of -2 when no namespace can be made.
Outcome RunWithParentQuitting() {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t helper = fork();
  if (helper == 0) {
    if (unshare(CLONE_NEWPID) != 0) {
      const char refused[] = "status=-2\n";
      write(out[1], refused, sizeof refused - 1);
      _exit(0);
    }
    const pid_t first = fork();
    if (first == 0) {
      int errors[2];
      if (pipe2(errors, O_CLOEXEC) != 0) _exit(1);
      const pid_t agent = fork();
      if (agent == 0) {
        dup2(errors[1], 2);
        execl(kAgent.c_str(), kAgent.c_str(), kLauncher.c_str(), "--quit-first",
              static_cast<char*>(nullptr));
        _exit(127);
      }
      close(errors[1]);
      const std::string error = ReadAll(errors[0]);
      int launcher_status = -1;
      for (;;) {
        int status;
        const pid_t reaped = wait(&status);
        if (reaped < 0) break;
        if (reaped != agent) {
          launcher_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
      }
      const std::string text =
          "status=" + std::to_string(launcher_status) + "\n" + error;
      write(out[1], text.data(), text.size());
      _exit(0);
    }
    int status;
    waitpid(first, &status, 0);
    _exit(0);
  }
  close(out[1]);
  const std::string text = ReadAll(out[0]);
  close(out[0]);
  int status;
  waitpid(helper, &status, 0);
  return ParseOutcome(text);
}

void MakeFolder(const std::string& path) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path << ": " << strerror(errno);
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

void MakeFolders(const std::string& path) {
  std::string prefix;
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    prefix = path.substr(0, slash);
    if (!fs::exists(prefix)) MakeFolder(prefix);
    if (slash == std::string::npos) return;
  }
}

void Install(const std::string& from, const std::string& to, mode_t mode) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  ASSERT_EQ(chown(to.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(to.c_str(), mode), 0);
}

// The report of the stub daemon: its values for each key, in order.
using Report = std::map<std::string, std::vector<std::string>>;

Report ParseReport(const std::string& text) {
  Report report;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    report[line.substr(0, equals)].push_back(line.substr(equals + 1));
  }
  return report;
}

std::string LimitText(rlim_t value) {
  return value == RLIM_INFINITY ? "inf" : std::to_string(value);
}

int32_t KernelNumber(const char* path) {
  std::ifstream in(path);
  int32_t value = 0;
  in >> value;
  return value;
}

struct FailureCase {
  std::string name;
  std::function<void()> arrange;
  int status;
  std::string line;  // without the program name and the newline
  std::string agent_mode = "";
  std::string agent = kAgent;
};

// The installed tree the test build expects, owned by root and closed to
// others on every folder from "/" down, with a signing registry that signs the
// launcher, the agent, the daemon and the bundle with one leaf certificate.
class LaunchwardenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "runs the setuid launcher as root";
    leaf_ = vt_testing::MakeLeafCertificate("Vantor Test Signer");
    other_leaf_ = vt_testing::MakeLeafCertificate("Somebody Else");
    ASSERT_FALSE(leaf_.empty());
    ASSERT_FALSE(other_leaf_.empty());
    Install();
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(kRoot, ignored);
  }

  // (Re)builds the tree from scratch, with the registry of a fresh install.
  void Install() {
    std::error_code ignored;
    fs::remove_all(kRoot, ignored);
    ASSERT_NO_FATAL_FAILURE(MakeFolder(kRoot));
    ASSERT_NO_FATAL_FAILURE(
        MakeFolders(fs::path(kAgent).parent_path().string()));
    ASSERT_NO_FATAL_FAILURE(
        launchwarden::Install(LAUNCHWARDEN_TEST_BINARY, kLauncher, 04755));
    ASSERT_NO_FATAL_FAILURE(
        launchwarden::Install(LAUNCHWARDEN_TEST_AGENT, kAgent, 0755));
    ASSERT_NO_FATAL_FAILURE(
        launchwarden::Install(LAUNCHWARDEN_STUB_DAEMON, kDaemon, 0755));
    vt_testing::WriteFile(kRelease, "16.0.0\n");
    if (!installed_registry_) {
      // Every install holds the same bytes: sign them once per test.
      registry_ = {};
      ASSERT_TRUE(registry_.Sign(kLauncher, "com.vantor.Ravelin.Launchwarden",
                                 "", leaf_));
      ASSERT_TRUE(
          registry_.Sign(kAgent, "com.vantor.Ravelin.Agent", "", leaf_));
      ASSERT_TRUE(
          registry_.Sign(kDaemon, "VantorSoftwareUpdateDaemon", "", leaf_));
      ASSERT_TRUE(registry_.Sign(kBundle, "com.vantor.Ravelin", "", leaf_));
      installed_registry_ = registry_;
    }
    registry_ = *installed_registry_;
    WriteRegistry();
  }

  // Seals the bundle as it is now and writes the registry.
  void SignBundle() {
    ASSERT_TRUE(registry_.Sign(kBundle, "com.vantor.Ravelin", "", leaf_));
    WriteRegistry();
  }

  void WriteRegistry() { ASSERT_TRUE(registry_.WriteTo(kRegistry)); }

  // Runs the agent and expects the daemon to start: returns its report.
  Report RunExpectingDaemon(Outcome* outcome) {
    unlink(kDaemonReport.c_str());
    EXPECT_EQ(mkfifo(kDaemonReport.c_str(), 0600), 0);
    const int report = open(kDaemonReport.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(report, 0);
    *outcome = RunAgent(kAgent);
    std::string text;
    if (outcome->status == 0) {
      // A deadline only against a daemon that never comes; it writes its
      // report at once.
      pollfd ready = {report, POLLIN, 0};
      if (poll(&ready, 1, 30000) == 1) {
        fcntl(report, F_SETFL, 0);
        text = ReadAll(report);
      }
      EXPECT_FALSE(text.empty()) << "the daemon did not report";
    }
    close(report);
    return ParseReport(text);
  }

  void ExpectFailures(const std::vector<FailureCase>& cases);
  // Signs `path` anew with `leaf` (none when empty), or not at all.
  void Resign(const std::string& path, const std::string& identifier,
              const std::string& leaf);
  void Unsign(const std::string& path);

  std::string leaf_;
  std::string other_leaf_;
  vt_testing::SigningRegistryBuilder registry_;
  std::optional<vt_testing::SigningRegistryBuilder> installed_registry_;
};

TEST_F(LaunchwardenTest, StartsTheDaemonDetachedWithNothingOfTheCaller) {
  Outcome outcome;
  const Report report = RunExpectingDaemon(&outcome);
  ASSERT_EQ(outcome.status, 0) << outcome;
  EXPECT_EQ(outcome.error, "");

  auto value = [&](const std::string& key) {
    const auto found = report.find(key);
    return found == report.end() || found->second.size() != 1
               ? std::string("<missing or repeated>")
               : found->second[0];
  };
  EXPECT_THAT(report.at("argv"),
              ElementsAre("VantorSoftwareUpdateDaemon", "-fallback", "YES"));
  EXPECT_THAT(
      report.at("env"),
      ElementsAre("USER=root", "PWD=/", "PATH=/usr/bin:/bin:/usr/sbin:/sbin"));
  EXPECT_EQ(value("fd0"), "/dev/null r");
  EXPECT_EQ(value("fd1"), "/dev/null w");
  EXPECT_EQ(value("fd2"), "/dev/null w");
  EXPECT_EQ(value("fd2_shares_fd1"), "yes");
  EXPECT_EQ(report.count("other_fd"), 0u)
      << ::testing::PrintToString(report.at("other_fd"));
  EXPECT_EQ(value("session_leader"), "yes");
  EXPECT_EQ(value("group_leader"), "yes");
  EXPECT_EQ(value("cwd"), "/");
  EXPECT_EQ(value("umask"), "0022");
  EXPECT_EQ(value("blocked_signals"), "");
  EXPECT_EQ(value("non_default_signals"), "");
  EXPECT_EQ(value("uids"), "0 0 0");
  EXPECT_EQ(value("gids"), "0 0 0");

  // Root's groups, not the caller's.
  int count = 64;
  std::vector<gid_t> root_groups(static_cast<size_t>(count));
  ASSERT_GE(getgrouplist("root", 0, root_groups.data(), &count), 0);
  root_groups.resize(static_cast<size_t>(count));
  std::set<std::string> expected_groups;
  for (gid_t group : root_groups) expected_groups.insert(std::to_string(group));
  std::set<std::string> groups;
  std::istringstream listed(value("groups"));
  for (std::string group; listed >> group;) groups.insert(group);
  EXPECT_EQ(groups, expected_groups);

  // The caller's 100 open files become 256. Its 16 MiB soft stack limit the
  // kernel cut to 8 MiB at the setuid start; the launcher lowers nothing.
  rlimit ours;
  getrlimit(RLIMIT_NOFILE, &ours);
  EXPECT_EQ(value("rlimit_nofile"),
            "256 " + LimitText(std::max<rlim_t>(ours.rlim_max, 10240)));
  std::istringstream stack(value("rlimit_stack"));
  std::string stack_soft, stack_hard;
  stack >> stack_soft >> stack_hard;
  EXPECT_EQ(stack_soft, std::to_string(8 << 20));
  EXPECT_TRUE(stack_hard == "inf" || std::stoull(stack_hard) >= 67092480u)
      << stack_hard;
  // A hard limit this root cannot raise is kept, the soft one raised to it.
  std::istringstream memlock(value("rlimit_memlock"));
  std::string memlock_soft, memlock_hard;
  memlock >> memlock_soft >> memlock_hard;
  EXPECT_EQ(memlock_soft, memlock_hard);
  // The process-count limits are the kernel's, lowered or raised.
  const int32_t max_proc =
      std::min(KernelNumber("/proc/sys/kernel/pid_max"),
               KernelNumber("/proc/sys/kernel/threads-max"));
  const int32_t per_user =
      std::min(KernelNumber("/proc/sys/kernel/threads-max") / 2, max_proc);
  rlimit processes;
  getrlimit(RLIMIT_NPROC, &processes);
  if (static_cast<rlim_t>(max_proc) <= processes.rlim_max) {
    EXPECT_EQ(value("rlimit_nproc"),
              std::to_string(per_user) + " " + std::to_string(max_proc));
  } else {
    // Raised if this root may, else kept by the test build.
    const std::string kept =
        std::to_string(std::min<rlim_t>(per_user, processes.rlim_max)) + " " +
        LimitText(processes.rlim_max);
    const std::string raised =
        std::to_string(per_user) + " " + std::to_string(max_proc);
    EXPECT_THAT(value("rlimit_nproc"), ::testing::AnyOf(kept, raised));
  }
}

// Each case starts from a fresh install, changes one thing and expects the
// launcher to end with exactly its line and status.
void LaunchwardenTest::ExpectFailures(const std::vector<FailureCase>& cases) {
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Install());
    ASSERT_NO_FATAL_FAILURE(c.arrange());
    const Outcome outcome = RunAgent(c.agent, c.agent_mode);
    EXPECT_EQ(outcome.status, c.status) << outcome;
    EXPECT_EQ(outcome.error, "launchwarden: " + c.line + "\n");
  }
}

void LaunchwardenTest::Resign(const std::string& path,
                              const std::string& identifier,
                              const std::string& leaf) {
  ASSERT_TRUE(registry_.Sign(path, identifier, "", leaf));
  WriteRegistry();
}

void LaunchwardenTest::Unsign(const std::string& path) {
  registry_.Remove(path);
  WriteRegistry();
}

TEST_F(LaunchwardenTest, RefusesAnotherUserAndUnsupportedReleases) {
  ExpectFailures({
      {"not root", [] { ASSERT_EQ(chmod(kLauncher.c_str(), 0755), 0); }, 77,
       "user 65534 is not superuser", "--as-nobody"},
      {"no release", [] { unlink(kRelease.c_str()); }, 71,
       "can't get uname: No such file or directory"},
      {"empty release", [] { vt_testing::WriteFile(kRelease, ""); }, 71,
       "empty uname.release"},
      {"release without digits",
       [] { vt_testing::WriteFile(kRelease, "Darwin 16.0.0"); }, 71,
       "empty uname.release"},
      {"release of a bare number",
       [] { vt_testing::WriteFile(kRelease, "16\n"); }, 76,
       "malformed uname.release (16)"},
      {"release with another separator",
       [] { vt_testing::WriteFile(kRelease, "16-0"); }, 76,
       "malformed uname.release (16-0)"},
      {"release 15", [] { vt_testing::WriteFile(kRelease, "15.6.0"); }, 69,
       "fallback launcher requires macOS 10.12 or later"},
      {"release 9", [] { vt_testing::WriteFile(kRelease, "9.8.0"); }, 69,
       "fallback launcher requires macOS 10.12 or later"},
  });
}

// A caller whose bounding set lacks the capability starts the launcher with
// its real id its own and the effective and saved ids root's: changing the
// id to root then succeeds for the effective id alone. Half a root must not
// go on to start the daemon.
TEST_F(LaunchwardenTest, RefusesToGoOnWithoutRootAsRealUserAndGroup) {
  ExpectFailures({
      {"no capability to change user ids", [] {}, 77,
       "can't setuid 0: Operation not permitted",
       "--without-setuid-capability"},
      {"no capability to change group ids", [] {}, 77,
       "can't setgid 0: Operation not permitted",
       "--without-setgid-capability"},
  });
}

TEST_F(LaunchwardenTest, RefusesFoldersOthersCouldChange) {
  const std::string library = std::string(kRoot) + "/Library";
  const std::string contents = kBundle + "/Contents";
  ExpectFailures({
      {"group-writable folder",
       [&] { ASSERT_EQ(chmod(kBundle.c_str(), 0775), 0); }, 72,
       "loose permissions (775) on " + kBundle},
      {"other-writable folder with the set-group-id bit",
       [&] { ASSERT_EQ(chmod(library.c_str(), 02757), 0); }, 72,
       "loose permissions (2757) on " + library},
      {"group-writable daemon",
       [&] { ASSERT_EQ(chmod(kDaemon.c_str(), 0775), 0); }, 72,
       "loose permissions (775) on " + kDaemon},
      {"folder of another user",
       [&] { ASSERT_EQ(chown(library.c_str(), 65534, 0), 0); }, 78,
       "non-root user 65534 owns " + library},
      {"symbolic link on the way",
       [&] {
         fs::rename(contents, contents + ".real");
         fs::create_symlink("Contents.real", contents);
       },
       72, contents + " is a symlink"},
      {"no daemon", [&] { unlink(kDaemon.c_str()); }, 77,
       "can't stat " + kDaemon + ": No such file or directory"},
  });
}

TEST_F(LaunchwardenTest, RefusesAnUnsignedLauncherAndAForeignCaller) {
  const std::string elsewhere = std::string(kRoot) + "/elsewhere/agent";
  const std::string no_registry =
      "Can't read fallback's signing information: the signature cannot be "
      "verified (no usable signing registry)";
  ExpectFailures({
      {"launcher unsigned", [&] { Unsign(kLauncher); }, 78,
       "fallback is unsigned"},
      {"launcher signed without a certificate",
       [&] { Resign(kLauncher, "com.vantor.Ravelin.Launchwarden", ""); }, 78,
       "fallback is unsigned"},
      {"no signing registry", [&] { unlink(kRegistry.c_str()); }, 71,
       no_registry},
      {"signing registry others could change",
       [&] { ASSERT_EQ(chmod(kRegistry.c_str(), 0664), 0); }, 71, no_registry},
      {"caller unsigned", [&] { Unsign(kAgent); }, 78,
       std::string("caller verification failed: ") + kUnsigned},
      {"caller signed by another certificate",
       [&] { Resign(kAgent, "com.vantor.Ravelin.Agent", other_leaf_); }, 78,
       std::string("caller verification failed: ") + kRequirementFailed},
      {"caller signed with another identifier",
       [&] { Resign(kAgent, "com.vantor.Ravelin.Other", leaf_); }, 78,
       std::string("caller verification failed: ") + kRequirementFailed},
      {"caller changed since signing",
       [&] { std::ofstream(kAgent, std::ios::app) << '\0'; }, 78,
       std::string("caller verification failed: ") + kModified},
      {"caller elsewhere, signed as the agent",
       [&] {
         ASSERT_NO_FATAL_FAILURE(MakeFolder(std::string(kRoot) + "/elsewhere"));
         ASSERT_NO_FATAL_FAILURE(
             launchwarden::Install(LAUNCHWARDEN_TEST_AGENT, elsewhere, 0755));
         Resign(elsewhere, "com.vantor.Ravelin.Agent", leaf_);
       },
       78, "parent process in unexpected location", "", elsewhere},
  });
}

TEST_F(LaunchwardenTest, RefusesADaemonOrBundleNotSignedAsItIs) {
  const std::string contents = kBundle + "/Contents";
  ExpectFailures({
      {"daemon unsigned", [&] { Unsign(kDaemon); }, 78,
       std::string("daemon verification failed: ") + kUnsigned},
      {"daemon signed by another certificate",
       [&] { Resign(kDaemon, "VantorSoftwareUpdateDaemon", other_leaf_); }, 78,
       std::string("daemon verification failed: ") + kRequirementFailed},
      {"daemon signed with another identifier",
       [&] { Resign(kDaemon, "com.vantor.Ravelin.Agent", leaf_); }, 78,
       std::string("daemon verification failed: ") + kRequirementFailed},
      {"daemon changed since signing",
       [&] { std::ofstream(kDaemon, std::ios::app) << '\0'; }, 78,
       std::string("daemon verification failed: ") + kModified},
      {"bundle unsigned", [&] { Unsign(kBundle); }, 78,
       std::string("bundle verification failed: ") + kUnsigned},
      {"bundle signed by another certificate",
       [&] { Resign(kBundle, "com.vantor.Ravelin", other_leaf_); }, 78,
       std::string("bundle verification failed: ") + kRequirementFailed},
      {"bundle changed since sealing",
       [&] { vt_testing::WriteFile(contents + "/Resources", "added"); }, 78,
       std::string("bundle verification failed: ") + kModified},
      {"bundle sealed with a link out of it",
       [&] {
         fs::create_symlink("/etc", contents + "/Resources");
         ASSERT_NO_FATAL_FAILURE(SignBundle());
       },
       78,
       "bundle verification failed: a sealed resource is missing, invalid or "
       "leaves the bundle"},
  });
}

// The kernel's form of an access-control list with one named entry (the
// mask keeps the group bits of the mode at r-x, so only the list can tell).
std::string AccessControlList(uint16_t named_tag, uint32_t id,
                              uint16_t permissions) {
  std::string value;
  auto put16 = [&](uint16_t v) {
    value.push_back(static_cast<char>(v & 0xff));
    value.push_back(static_cast<char>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(static_cast<uint16_t>(v & 0xffff));
    put16(static_cast<uint16_t>(v >> 16));
  };
  auto entry = [&](uint16_t tag, uint16_t perm, uint32_t qualifier) {
    put16(tag);
    put16(perm);
    put32(qualifier);
  };
  constexpr uint32_t kUndefined = 0xffffffff;
  put32(2);                    // version
  entry(0x01, 7, kUndefined);  // owner
  if (named_tag == 0x02) entry(0x02, permissions, id);
  entry(0x04, 5, kUndefined);  // owning group
  if (named_tag == 0x08) entry(0x08, permissions, id);
  entry(0x10, 5, kUndefined);  // mask
  entry(0x20, 5, kUndefined);  // others
  return value;
}

TEST_F(LaunchwardenTest, AccessControlEntriesThatLetOthersWriteAreRefused) {
  const std::string library = std::string(kRoot) + "/Library";
  const struct {
    const char* name;
    uint16_t tag;
    uint32_t id;
    uint16_t permissions;
    bool refused;
  } cases[] = {
      {"another user may write", 0x02, 65534, 7, true},
      {"another user may only read", 0x02, 65534, 5, false},
      {"root may write", 0x02, 0, 7, false},
      {"a group may write, even root's", 0x08, 0, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Install());
    const std::string acl = AccessControlList(c.tag, c.id, c.permissions);
    if (setxattr(library.c_str(), "system.posix_acl_access", acl.data(),
                 acl.size(), 0) != 0) {
      ASSERT_TRUE(errno == ENOTSUP) << strerror(errno);
      GTEST_SKIP() << "the filesystem of " << kRoot << " keeps no ACLs";
    }
    struct stat status;
    ASSERT_EQ(stat(library.c_str(), &status), 0);
    ASSERT_EQ(status.st_mode & 07777, 0755u);
    if (c.refused) {
      const Outcome outcome = RunAgent(kAgent);
      EXPECT_EQ(outcome.status, 78) << outcome;
      EXPECT_EQ(outcome.error,
                "launchwarden: loose permissions (extended ACL) on " + library +
                    "\n");
    } else {
      Outcome outcome;
      RunExpectingDaemon(&outcome);
      EXPECT_EQ(outcome.status, 0) << outcome;
    }
  }
}

TEST_F(LaunchwardenTest, ACallerThatQuitIsNotVerified) {
  const Outcome outcome = RunWithParentQuitting();
  if (outcome.status == -2) GTEST_SKIP() << "no process-id namespace";
  EXPECT_EQ(outcome.status, 76) << outcome;
  EXPECT_EQ(outcome.error, "launchwarden: can't verify caller: it quit\n");
}

// Root here has no CAP_SYS_RESOURCE and an 8 MiB hard limit of locked memory:
// the installed launcher raises limits as the platform lets root, and stops
// at the first it cannot. The child makes that so wherever the test runs.
TEST(InstalledLaunchwardenTest, StopsAtAHardLimitRootCannotRaise) {
  if (geteuid() != 0) GTEST_SKIP() << "runs the launcher as root";
  int errors[2];
  ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
  const pid_t child = fork();
  if (child == 0) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2];
    if (syscall(SYS_capget, &header, data) != 0) _exit(120);
    __user_cap_data_struct& set = data[CAP_SYS_RESOURCE / 32];
    const uint32_t without = ~(1u << (CAP_SYS_RESOURCE % 32));
    set.effective &= without;
    set.permitted &= without;
    set.inheritable &= without;
    if (syscall(SYS_capset, &header, data) != 0) _exit(121);
    rlimit memlock;
    getrlimit(RLIMIT_MEMLOCK, &memlock);
    memlock.rlim_max = std::min<rlim_t>(memlock.rlim_max, 8 << 20);
    memlock.rlim_cur = std::min(memlock.rlim_cur, memlock.rlim_max);
    if (setrlimit(RLIMIT_MEMLOCK, &memlock) != 0) _exit(122);
    dup2(errors[1], 2);
    execl(LAUNCHWARDEN_INSTALLED_BINARY, "launchwarden",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(errors[1]);
  const std::string error = ReadAll(errors[0]);
  close(errors[0]);
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 71) << error;
  EXPECT_EQ(error,
            "launchwarden: can't set rlimit 6: Operation not permitted\n");
}

// A setuid program must not load what it was not built with: the launcher
// needs the C and C++ runtimes and nothing else, and names no library path.
TEST(LaunchwardenLinkingTest, NeedsOnlyTheSystemRuntimes) {
  std::set<std::string> allowed = {"libc.so.6", "libm.so.6", "libstdc++.so.6",
                                   "libgcc_s.so.1"};
  if (std::string(VT_SANITIZE) == "address") {
    allowed.insert({"libasan.so.8", "libubsan.so.1"});
  } else if (std::string(VT_SANITIZE) == "thread") {
    allowed.insert("libtsan.so.2");
  }
  for (const char* binary :
       {LAUNCHWARDEN_INSTALLED_BINARY, LAUNCHWARDEN_TEST_BINARY}) {
    SCOPED_TRACE(binary);
    DynamicLinking linking;
    ASSERT_TRUE(ReadDynamicLinking(binary, &linking));
    EXPECT_THAT(linking.needed, ::testing::Contains("libc.so.6"));
    for (const std::string& library : linking.needed) {
      EXPECT_TRUE(allowed.count(library)) << library;
    }
    EXPECT_THAT(linking.run_paths, IsEmpty());
  }
}

}  // namespace
}  // namespace launchwarden
