// ./run.sh with the programs of this build: the fake service, tunnelex and
// the containing app's stand-in, through a real TUN device when the test runs
// as root (in memory otherwise), and the bad inputs it must refuse cleanly.
// Every run gets a temporary folder of its own as TMPDIR, so that what a run
// leaves behind (its folder, a process started in it) is found there.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/file_contents.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::vt_testing::ReadFile;
using ::vt_testing::WriteFile;

const std::string kRunSh = std::string(VT_SOURCE_DIR) + "/run.sh";

// The processes that still run with `marker` (the run's temporary folder) in
// their environment.
std::vector<std::string> ProcessesWith(const std::string& marker) {
  std::vector<std::string> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    int pid = 0;
    if (!absl::SimpleAtoi(entry->d_name, &pid) || pid == getpid()) continue;
    const std::string environment =
        ReadFile(absl::StrCat("/proc/", pid, "/environ"));
    if (absl::StrContains(environment, marker)) {
      found.push_back(absl::StrCat(
          pid, " ", ReadFile(absl::StrCat("/proc/", pid, "/comm"))));
    }
  }
  closedir(proc);
  return found;
}

bool Empty(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool empty = true;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") empty = false;
  }
  closedir(dir);
  return empty;
}

class RunShTest : public ::testing::Test {
 protected:
  // run.sh with the programs of this build and `arguments`; its output and
  // errors together.
  vt_testing::ProgramResult Run(std::vector<std::string> arguments,
                                std::vector<vt_testing::EnvChange> env = {}) {
    std::vector<std::string> argv = {kRunSh, "--build-dir", VT_BINARY_DIR};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    env.push_back({"TMPDIR", runs_.path()});
    env.push_back({"ASAN_OPTIONS", WithReportsHere("ASAN_OPTIONS", "asan")});
    env.push_back({"TSAN_OPTIONS", WithReportsHere("TSAN_OPTIONS", "tsan")});
    vt_testing::ProgramResult result = vt_testing::RunProgram(argv, env);
    result.out += result.err;
    return result;
  }

  // In a sanitizer build, whatever a program of the run reports (a report
  // at exit does not change what run.sh sees) is written below reports_ and
  // fails the test.
  void TearDown() override {
    DIR* dir = opendir(reports_.path().c_str());
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      ADD_FAILURE() << ReadFile(reports_.path() + "/" + name);
    }
    closedir(dir);
  }

  // run.sh with a program of its own named `name` found first on the PATH.
  vt_testing::ProgramResult RunWithProgram(const std::string& name,
                                           const std::string& script) {
    const std::string program = files_.path() + "/" + name;
    WriteFile(program, script);
    EXPECT_EQ(chmod(program.c_str(), 0755), 0);
    const char* path = getenv("PATH");
    return Run({},
               {{"PATH", files_.path() + ":" + (path != nullptr ? path : "")}});
  }

  // Nothing of the run is left: no process, no folder, no namespace.
  void ExpectNothingLeft(const std::string& output) {
    EXPECT_THAT(ProcessesWith(runs_.path()), ::testing::IsEmpty());
    EXPECT_TRUE(Empty(runs_.path())) << runs_.path();
    const std::string marker = "run.sh: network namespace ";
    const size_t at = output.find(marker);
    if (at != std::string::npos) {
      const std::string name = output.substr(
          at + marker.size(), output.find('\n', at) - at - marker.size());
      struct stat info {};
      EXPECT_NE(stat(("/run/netns/" + name).c_str(), &info), 0) << name;
      EXPECT_NE(stat(("/etc/netns/" + name).c_str(), &info), 0) << name;
    }
  }

  vt_testing::ScopedTempDir runs_;
  vt_testing::ScopedTempDir files_;
  vt_testing::ScopedTempDir reports_;

 private:
  // The sanitizer options of this test's environment, with the reports sent
  // to files below reports_.
  std::string WithReportsHere(const char* variable, const char* prefix) const {
    const char* options = getenv(variable);
    return absl::StrCat(options != nullptr ? options : "",
                        options != nullptr && *options != '\0' ? ":" : "",
                        "log_path=", reports_.path(), "/", prefix);
  }
};

TEST_F(RunShTest, ConnectsCarriesTrafficBothWaysAndLeavesNothing) {
  const vt_testing::ProgramResult result = Run({});
  const std::string& out = result.out;
  EXPECT_EQ(result.exit_code, 0) << out;
  // The runtime's start and the bindings module took effect in tunnelex.
  EXPECT_THAT(out, ::testing::ContainsRegex(
                       "tunnelex start: runtime done, [0-9]+ flags, registry "
                       "state 2, 1 bindings modules, 6 bindings"));
  EXPECT_THAT(out, HasSubstr("status: connecting"));
  EXPECT_THAT(out, HasSubstr("status: connected"));
  EXPECT_THAT(out, HasSubstr("tunnel settings: egress 127.0.0.1; tunnel "
                             "addresses 10.2.0.7"));
  if (geteuid() == 0 && absl::StrContains(out, "packets: TUN device")) {
    EXPECT_THAT(out, HasSubstr("64 bytes from 9.9.9.9: icmp_seq=1"));
    EXPECT_THAT(out, HasSubstr("udp reply from 9.9.9.9:7: 27 bytes"));
    EXPECT_THAT(out, ::testing::ContainsRegex(
                         "out of the tunnel: [1-9][0-9]* packets"));
  } else {
    EXPECT_THAT(out, HasSubstr("packets stay in memory"));
    EXPECT_THAT(out, HasSubstr("echo reply from 9.9.9.9: seq=1 bytes=64"));
    EXPECT_THAT(out, HasSubstr("udp reply from 9.9.9.9:7: 27 bytes"));
  }
  EXPECT_THAT(out, HasSubstr("tunnel stopped"));
  EXPECT_THAT(out, HasSubstr("run.sh: traffic flowed through the tunnel both "
                             "ways"));
  ExpectNothingLeft(out);
}

TEST_F(RunShTest, InMemoryCarriesTrafficBothWaysAndForwardsLogLines) {
  const vt_testing::ProgramResult result =
      Run({"--in-memory", "--probe", "2", "--logs"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_THAT(result.out, HasSubstr("packets: in memory"));
  // Logging mode 1: the engine's lines reach the app over the channel.
  EXPECT_THAT(result.out, ::testing::ContainsRegex(
                              "log: [^\n]*_zarnService start. is called"));
  EXPECT_THAT(result.out,
              HasSubstr("sent 3 packets (223 bytes), received 3 packets (223 "
                        "bytes)"));
  // In memory the health probe could not go through the tunnel: the check
  // stays off (through a TUN device it is on, as the app has it).
  EXPECT_THAT(result.out, Not(HasSubstr("Starting HealthCheck timer.")));
  ExpectNothingLeft(result.out);
}

// Whether this run goes through a real TUN device (root, /dev/net/tun).
bool ThroughATunDevice() {
  return geteuid() == 0 && access("/dev/net/tun", F_OK) == 0;
}

// Through a real tunnel the health probe reaches its web host behind the
// egress, again and again, and the tunnel stays up.
TEST_F(RunShTest, TheHealthCheckFindsItsWebHostThroughTheTunnel) {
  if (!ThroughATunDevice()) GTEST_SKIP() << "needs a TUN device";
  // Pings for six seconds: past the first probe, five seconds in.
  const vt_testing::ProgramResult result = Run({"--probe", "30", "--logs"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_THAT(result.out, HasSubstr("packets: TUN device"));
  EXPECT_THAT(result.out, HasSubstr("HealthCheck finished with status: OK"));
  EXPECT_THAT(result.out, Not(HasSubstr("Datapath Failed")));
  ExpectNothingLeft(result.out);
}

// The person quits the app while run.sh looks at the device: the app has
// ended by the time run.sh would stop it, and its own status counts.
TEST_F(RunShTest, AnAppThatEndedBeforeTheStopIsNotWaitedForAgain) {
  if (!ThroughATunDevice()) GTEST_SKIP() << "needs a TUN device";
  const vt_testing::ProgramResult result = RunWithProgram(
      "cat",
      "#!/bin/bash\n"
      "for p in /proc/[0-9]*; do\n"
      "  read -r comm < \"$p/comm\" 2>/dev/null || continue\n"
      "  [[ \"$comm\" == containing_app ]] || continue\n"
      "  grep -qa \"TMPDIR=$TMPDIR\" \"$p/environ\" 2>/dev/null || continue\n"
      "  kill -TERM \"${p#/proc/}\"\n"
      "  for ((i = 0; i < 300; i++)); do\n"
      "    stat=$(< \"$p/stat\") 2>/dev/null || break\n"
      "    state=${stat##*) }\n"
      "    [[ \"${state%% *}\" == Z ]] && break\n"
      "    sleep 0.1\n"
      "  done\n"
      "done\n"
      "exec /bin/cat \"$@\"\n");
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_THAT(result.out, HasSubstr("tunnel stopped"));
  EXPECT_THAT(result.out, HasSubstr("run.sh: traffic flowed through the tunnel "
                                    "both ways"));
  EXPECT_THAT(result.out, Not(HasSubstr("not a pid")));
  EXPECT_THAT(result.out, Not(HasSubstr("run.sh: stopping")));
  ExpectNothingLeft(result.out);
}

TEST_F(RunShTest, TunnelexListsTheRuntimesFlags) {
  const vt_testing::ProgramResult result = vt_testing::RunProgram(
      {std::string(VT_BINARY_DIR) + "/iPhone/Shared/Subscriptions/"
                                    "Tunnelex.systemextension/Contents/MacOS/"
                                    "tunnelex",
       "--helpfull"});
  const std::string flags = result.out + result.err;
  for (const char* name : {"--nice_priority_level", "--uid", "--silent_init",
                           "--mlock_style", "--install_signal_handlers"}) {
    EXPECT_THAT(flags, HasSubstr(name));
  }
}

// A start-options file that names every service at `url`.
std::string OptionsNaming(const std::string& url, bool with_auth_url) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
      "<dict>\n";
  for (const char* key :
       {"ulmetPublicSigningKeyURL", "initialDataURL", "halvaneURL"}) {
    absl::StrAppend(&text, "<key>", key, "</key><string>", url, "</string>\n");
  }
  if (with_auth_url)
    absl::StrAppend(&text, "<key>ulmetURL</key><string>", url,
                    "/auth</string>\n");
  absl::StrAppend(&text, "<key>refreshToken</key><string>token</string>\n",
                  "</dict>\n</plist>\n");
  return text;
}

TEST_F(RunShTest, RefusesBadOptionsWithOneLine) {
  struct Case {
    const char* name;
    const char* contents;  // null: the file does not exist
    int exit_code;
    std::string line;
  };
  const Case cases[] = {
      {"no ulmetURL", nullptr, 1,
       "message: To turn on your VPN, go to the VPN by Vantor Lumora app"},
      {"missing", nullptr, 66, "run.sh: cannot read the options file"},
      {"malformed", "{ \"ulmetURL\": 1 }", 1, "not a property list"},
      {"not a dictionary", "<plist version=\"1.0\"><string>x</string></plist>",
       1, "the start options must be a dictionary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        files_.path() + "/options-" + std::to_string(&c - cases);
    if (std::string(c.name) == "no ulmetURL") {
      WriteFile(path, OptionsNaming("http://127.0.0.1:9", false));
    } else if (c.contents != nullptr) {
      WriteFile(path, c.contents);
    }
    const vt_testing::ProgramResult result = Run({"--options", path});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
    EXPECT_THAT(result.out, HasSubstr(c.line));
    EXPECT_THAT(result.out, Not(HasSubstr("traffic flowed")));
    ExpectNothingLeft(result.out);
  }
}

// A TCP listener on 127.0.0.1 that never answers; closed with the test.
class SilentListener {
 public:
  SilentListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(fd_, 16);
    socklen_t size = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  const int fd_;
  int port_ = 0;
};

// A machine that refuses network namespaces (a container without the right,
// say) still gets a run, in memory, with one line that says why.
TEST_F(RunShTest, ARefusedNamespaceIsSaidAndTheRunGoesOnInMemory) {
  const vt_testing::ProgramResult result =
      RunWithProgram("ip",
                     "#!/bin/sh\n"
                     "if [ \"$1 $2\" = \"netns add\" ]; then\n"
                     "  echo 'Operation not permitted' >&2; exit 1\n"
                     "fi\n"
                     "exec /usr/sbin/ip \"$@\"\n");
  EXPECT_EQ(result.exit_code, 0) << result.out;
  if (ThroughATunDevice()) {
    EXPECT_THAT(result.out,
                HasSubstr("run.sh: cannot make a network namespace with a TUN "
                          "device (Operation not permitted): the packets stay "
                          "in memory"));
  }
  EXPECT_THAT(result.out, HasSubstr("echo reply from 9.9.9.9: seq=1 bytes=64"));
  EXPECT_THAT(result.out, HasSubstr("run.sh: traffic flowed through the tunnel "
                                    "both ways"));
  ExpectNothingLeft(result.out);
}

TEST_F(RunShTest, ABusyPortIsSaidAndNothingStarts) {
  SilentListener busy;
  const vt_testing::ProgramResult result =
      Run({"--in-memory", "--port", std::to_string(busy.port())});
  EXPECT_EQ(result.exit_code, 1) << result.out;
  EXPECT_THAT(result.out,
              HasSubstr("run.sh: the fake service did not start: "));
  ExpectNothingLeft(result.out);
}

TEST_F(RunShTest, SigintWhileConnectingStopsEverything) {
  // The services never answer, so the tunnel stays in its connecting state.
  SilentListener silent;
  const std::string options = files_.path() + "/options.plist";
  WriteFile(
      options,
      OptionsNaming(absl::StrCat("http://127.0.0.1:", silent.port()), true));
  const std::string output = files_.path() + "/output";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    setenv("TMPDIR", runs_.path().c_str(), 1);
    execl(kRunSh.c_str(), kRunSh.c_str(), "--build-dir", VT_BINARY_DIR,
          "--options", options.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Waits for the connecting state: a safety limit, not a timing check.
  for (int i = 0;
       i < 600 && !absl::StrContains(ReadFile(output), "status: connecting");
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_THAT(ReadFile(output), HasSubstr("status: connecting"));
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string out = ReadFile(output);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 130) << out;
  EXPECT_THAT(out, HasSubstr("run.sh: interrupted"));
  EXPECT_THAT(out, Not(HasSubstr("status: connected")));
  ExpectNothingLeft(out);
}

}  // namespace
