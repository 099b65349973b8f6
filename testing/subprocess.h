// Running a program in a child process, for tests of what happens while a
// process starts or ends (flags read from the environment at start-up, fatal
// errors, exit statuses).
//
//   vt_testing::ProgramResult r =
//       vt_testing::RunProgram({PROGRAM, "--flag=1"}, {{"VAR", "value"}});
//   EXPECT_EQ(r.exit_code, 0);
//   EXPECT_THAT(r.out, HasSubstr("..."));

#ifndef TESTING_SUBPROCESS_H_
#define TESTING_SUBPROCESS_H_

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vt_testing {

struct ProgramResult {
  // The exit status when the program exited, else -1.
  int exit_code = -1;
  // The signal that ended it, else 0.
  int signal = 0;
  std::string out;  // Everything it wrote to stdout.
  std::string err;  // And to stderr.
};

// One change of the child's environment: set `name` to `value`, or remove it
// when `value` is empty (std::nullopt).
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

// Runs argv[0] (a path) with the arguments and this process's environment
// changed as given, with stdin empty, and waits for it to end. A program that
// cannot be started is reported as exit code 127 with the reason in `err`.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<EnvChange>& env = {});

// How a child of RunInChild ended, and what it reported.
struct ChildResult {
  // The exit status when the child exited, else -1.
  int exit_code = -1;
  // The signal that ended it, else 0.
  int signal = 0;
  // Everything it wrote to its report descriptor.
  std::string report;
};

// Runs `body` in a forked copy of this process (for what a test cannot undo in
// its own: dropped privileges or capabilities, namespaces, resource limits)
// and waits for it. The child exits with body's answer without running exit
// handlers; it may write a report to the descriptor it is given. As after any
// fork of a threaded program, the body should keep to simple calls.
ChildResult RunInChild(const std::function<int(int report_fd)>& body);

}  // namespace vt_testing

#endif  // TESTING_SUBPROCESS_H_
