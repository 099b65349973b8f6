/*
 * Runs code in child processes for tests and reports how they ended. RunProgram starts a program
 * with posix_spawn, with stdin from /dev/null, stdout and stderr on two pipes, and an environment
 * built from this process's own plus the given changes. It reads both pipes until the child closes
 * them, then reaps the child. RunInChild forks, runs the body in the child with the write end of a
 * report pipe, reads the report until end of file, and then reaps the child. Both retry waitpid
 * when it is interrupted and decode the status the same way.
 */
#include "testing/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace vt_testing {
namespace {

// Closes the descriptors it holds when it goes out of scope.
class Pipe {
 public:
  // Close-on-exec keeps these descriptors out of a spawned program; dup2 onto stdout and stderr
  // gives it only copies without that flag. If pipe2 fails, both ends are set to -1.
  Pipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void CloseRead() { Close(fds_[0]); }
  void CloseWrite() { Close(fds_[1]); }

 private:
  // Setting -1 makes a later close, such as the destructor's after CloseWrite, do nothing.
  static void Close(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  int fds_[2];
};

// A map keyed by name lets each change override or erase an inherited variable. The result is
// sorted by name, and entries without '=' are dropped.
std::vector<std::string> ChildEnvironment(const std::vector<EnvChange>& env) {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    if (eq == nullptr) continue;
    vars[std::string(*entry, static_cast<size_t>(eq - *entry))] = eq + 1;
  }
  for (const EnvChange& change : env) {
    if (change.value.has_value()) {
      vars[change.name] = *change.value;
    } else {
      vars.erase(change.name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
  return result;
}

// The pointers point into `strings` and stay valid only while it lives unchanged. The null at the
// end is what posix_spawn expects to end argv and envp.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads both pipes until the child closes them.
void Drain(int out_fd, int err_fd, ProgramResult* result) {
  // Polling both pipes keeps the child from blocking on a full pipe while the parent waits on the
  // other one.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result->out, &result->err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<EnvChange>& env) {
  ProgramResult result;
  Pipe out, err;
  if (argv.empty() || !out.ok() || !err.ok()) {
    result.exit_code = 127;
    result.err = "cannot start a program";
    return result;
  }
  std::vector<std::string> args = argv;
  std::vector<std::string> vars = ChildEnvironment(env);
  std::vector<char*> arg_pointers = Pointers(args);
  std::vector<char*> var_pointers = Pointers(vars);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads stdin sees end of file at once.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write_end(), STDERR_FILENO);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] must be a path.
  const int spawn_error = posix_spawn(&pid, args[0].c_str(), &actions, nullptr,
                                      arg_pointers.data(), var_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) {
    result.exit_code = 127;
    result.err = std::string("cannot start ") + args[0] + ": " +
                 std::strerror(spawn_error);
    return result;
  }
  // The parent must close its own write ends, or the reads never see end of file.
  out.CloseWrite();
  err.CloseWrite();
  Drain(out.read_end(), err.read_end(), &result);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal leaves exit_code at -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ChildResult RunInChild(const std::function<int(int report_fd)>& body) {
  ChildResult result;
  Pipe report;
  // When the pipe or the fork fails, the result stays at its defaults: exit_code -1 and signal 0.
  if (!report.ok()) return result;
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    report.CloseRead();
    // _exit skips exit handlers and stdio flushing in the copy; the parent sees only the low 8
    // bits of body's value.
    _exit(body(report.write_end()));
  }
  // Once the child has exited, no write end remains open, so the read loop ends.
  report.CloseWrite();
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(report.read_end(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.report.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace vt_testing
