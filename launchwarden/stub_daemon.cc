// Stands in for the update daemon in the launcher's tests: records the state
// it was started in and writes it, one "key=value" line each, into the FIFO
// the test reads (LAUNCHWARDEN_TEST_ROOT "/daemon-report"). Everything is
// gathered before the FIFO is opened, so that its descriptor is not counted.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/kcmp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The process environment, walked until its null entry so that every variable the daemon was given
// is reported.
extern char** environ;

namespace {

std::string Line(const std::string& key, const std::string& value) {
  return key + "=" + value + "\n";
}

std::string ReadLink(const std::string& path) {
  char buffer[4096];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  // readlink does not terminate the buffer, so the returned length is used, and a failure reads
  // "?". A target longer than 4096 bytes is cut off.
  return n < 0 ? "?" : std::string(buffer, static_cast<size_t>(n));
}

// The value of a "Key:\tvalue" line of a /proc file.
std::string ProcField(const std::string& path, const std::string& key) {
  // The "e" mode flag opens the file close-on-exec. A file that cannot be opened reports "?".
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) return "?";
  char line[512];
  std::string value = "?";
  while (fgets(line, sizeof line, file) != nullptr) {
    // The key must be followed directly by ':', so a longer field name that starts with the key is
    // not matched. When several lines match, the last one wins.
    if (strncmp(line, key.c_str(), key.size()) == 0 &&
        line[key.size()] == ':') {
      value = line + key.size() + 1;
      value.erase(0, value.find_first_not_of(" \t"));
      // Strips the trailing newline, so "Umask:\t0022\n" yields "0022".
      value.erase(value.find_last_not_of("\n") + 1);
    }
  }
  fclose(file);
  return value;
}

std::string Descriptor(int fd) {
  const std::string name = std::to_string(fd);
  const std::string flags = ProcField("/proc/self/fdinfo/" + name, "flags");
  // The flags in fdinfo are octal. For example, "0100002" masked with O_ACCMODE gives 2, which is
  // O_RDWR and is reported as "rw".
  const long mode =
      flags == "?" ? -1 : strtol(flags.c_str(), nullptr, 8) & O_ACCMODE;
  const char* access = mode == O_RDONLY   ? "r"
                       : mode == O_WRONLY ? "w"
                       : mode == O_RDWR   ? "rw"
                                          : "?";
  return ReadLink("/proc/self/fd/" + name) + " " + access;
}

std::string Limit(int resource) {
  rlimit limit;
  if (getrlimit(resource, &limit) != 0) return "?";
  auto text = [](rlim_t value) {
    return value == RLIM_INFINITY ? std::string("inf") : std::to_string(value);
  };
  return text(limit.rlim_cur) + " " + text(limit.rlim_max);
}

}  // namespace

int main(int argc, char** argv) {
  std::string report;
  for (int i = 0; i < argc; ++i) report += Line("argv", argv[i]);
  for (char** variable = environ; *variable != nullptr; ++variable) {
    report += Line("env", *variable);
  }
  for (int fd = 0; fd <= 2; ++fd) {
    report += Line("fd" + std::to_string(fd), Descriptor(fd));
  }
  // kcmp returns 0 only when both descriptors refer to the same open file description, such as
  // stderr duplicated from stdout.
  report +=
      Line("fd2_shares_fd1",
           syscall(SYS_kcmp, getpid(), getpid(), KCMP_FILE, 1, 2) == 0 ? "yes"
                                                                       : "no");
  if (DIR* fds = opendir("/proc/self/fd")) {
    const int listing = dirfd(fds);
    while (const dirent* item = readdir(fds)) {
      const int fd = atoi(item->d_name);
      // Descriptors 0 to 2 are reported above, and the listing's own descriptor is skipped, so
      // each other_fd line is a descriptor the daemon inherited.
      if (item->d_name[0] == '.' || fd <= 2 || fd == listing) continue;
      report +=
          Line("other_fd", item->d_name + std::string(" ") + Descriptor(fd));
    }
    closedir(fds);
  }

  const pid_t pid = getpid();
  // A session leader's session id is its own pid, as is a process group leader's group id.
  report += Line("session_leader", getsid(0) == pid ? "yes" : "no");
  report += Line("group_leader", getpgrp() == pid ? "yes" : "no");
  char cwd[4096];
  report += Line("cwd", getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
  report += Line("umask", ProcField("/proc/self/status", "Umask"));

  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  std::string blocked_list, handled_list;
  // The mask is only read, since no new set is passed. A signal whose sigaction call fails counts
  // as default.
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&blocked, signal) == 1) {
      blocked_list += std::to_string(signal) + " ";
    }
    struct sigaction action;
    if (sigaction(signal, nullptr, &action) == 0 &&
        action.sa_handler != SIG_DFL) {
      handled_list += std::to_string(signal) + " ";
    }
  }
  report += Line("blocked_signals", blocked_list);
  report += Line("non_default_signals", handled_list);

  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  getresuid(&ruid, &euid, &suid);
  getresgid(&rgid, &egid, &sgid);
  report += Line("uids", std::to_string(ruid) + " " + std::to_string(euid) +
                             " " + std::to_string(suid));
  report += Line("gids", std::to_string(rgid) + " " + std::to_string(egid) +
                             " " + std::to_string(sgid));
  // A failed count (-1) gives an empty list, and a second call that returns a different count
  // clears it.
  const int group_count = getgroups(0, nullptr);
  std::vector<gid_t> groups(
      static_cast<size_t>(group_count > 0 ? group_count : 0));
  if (!groups.empty() && getgroups(group_count, groups.data()) != group_count)
    groups.clear();
  std::string group_list;
  for (gid_t group : groups) group_list += std::to_string(group) + " ";
  report += Line("groups", group_list);

  report += Line("rlimit_stack", Limit(RLIMIT_STACK));
  report += Line("rlimit_nofile", Limit(RLIMIT_NOFILE));
  report += Line("rlimit_core", Limit(RLIMIT_CORE));
  report += Line("rlimit_memlock", Limit(RLIMIT_MEMLOCK));
  report += Line("rlimit_nproc", Limit(RLIMIT_NPROC));

  // Without a reader (a test that expects no daemon) there is nobody to tell.
  const int out = open(LAUNCHWARDEN_TEST_ROOT "/daemon-report",
                       O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  // Opening a FIFO write-only and non-blocking fails when no reader has it open, so the stub exits
  // with 1 instead of waiting.
  if (out < 0) return 1;
  // Clears O_NONBLOCK so that writes wait for the reader instead of failing when the pipe is full.
  fcntl(out, F_SETFL, 0);
  for (size_t done = 0; done < report.size();) {
    const ssize_t n = write(out, report.data() + done, report.size() - done);
    // A write error or a zero-length write ends the report with exit code 1.
    if (n <= 0) return 1;
    done += static_cast<size_t>(n);
  }
  close(out);
  return 0;
}
