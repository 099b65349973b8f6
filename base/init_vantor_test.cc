// The process start, in a program that starts as the system's programs do (see
// init_vantor_program.cc). Its INFO lines go to stderr (VANTOR_LOGTOSTDERR).

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using vt_testing::EnvChange;
using vt_testing::ProgramResult;

// Runs the test program with `args` after its own path and returns its exit code, signal and
// output. Each listed variable that `env` does not already name is removed, so the caller's
// environment cannot steer the start.
ProgramResult Start(std::vector<std::string> args,
                    std::vector<EnvChange> env = {}) {
  args.insert(args.begin(), INIT_VANTOR_PROGRAM);
  env.push_back({"VANTOR_LOGTOSTDERR", "1"});
  // A name counts as handled when any change in `env` names it, whether that change sets it or
  // removes it. Otherwise a nullopt change is added, which unsets it.
  for (const char* name : {"VANTOR_MLOCK_HINT", "CHROOT", "TERM_PROGRAM",
                           "VANTOR_DEBUG_ON_FAILURE", "TEST_TMPDIR"}) {
    bool changed = false;
    for (const EnvChange& change : env) changed |= change.name == name;
    if (!changed) env.push_back({name, std::nullopt});
  }
  return vt_testing::RunProgram(args, env);
}

// Counts the matches of `part` in `text`, searching again one character after each match, so
// overlapping matches count: "aa" in "aaa" gives 2.
int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// Without flags the start is silent. --silent_init reads false once the start ends, SIGHUP and
// SIGPIPE are ignored, no failure handler is installed and the start time has ctime's 24
// characters.
TEST(InitVantorTest, StartWithoutArgumentsLeavesTheProcessStarted) {
  const ProgramResult state = Start({"state"});
  ASSERT_EQ(state.exit_code, 0) << state.err;
  EXPECT_THAT(state.out,
              HasSubstr("done=1 sighup=ignored sigpipe=ignored "
                        "failure_handler=0 silent_init=0 start_time_length=24 "
                        "image_info=1"));
  // The image-information message is logged exactly once during the whole start.
  EXPECT_EQ(CountOf(state.err, "GetImageInfo not implemented."), 1);
  // Silent start: no banner, no kernel line.
  EXPECT_THAT(state.err, Not(HasSubstr("Process id ")));
  EXPECT_THAT(state.err, Not(HasSubstr("Command line arguments:")));
}

// The callback's line comes before main's state line, which shows that it runs inside InitVantor.
TEST(InitVantorTest, PostInitialisationCallbackRunsOnceTheStateIsDone) {
  const ProgramResult r = Start({"state"}, {{"POST_INIT", "1"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The state is done (no early-call report), the notification not yet.
  EXPECT_THAT(r.out, HasSubstr("post-init done=0\ndone=1 "));
  EXPECT_THAT(r.err, Not(HasSubstr("has not finished yet")));
}

// Checks the text form of the start-up record: each argv word with its quotes escaped, a nonzero
// build timestamp, the log path and $TERM_PROGRAM when it is set.
TEST(InitVantorTest, StartUpToolLogRecord) {
  ProgramResult r = Start({"--v=0", "say \"hi\""},
                          {{"SHOW_TOOL_LOG", "1"}, {"TERM_PROGRAM", "vt"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The doubled backslashes become the regex \\, one literal backslash, so the record must escape
  // the inner quotes of say "hi".
  EXPECT_THAT(r.out,
              ContainsRegex("tool-log argv:\"" INIT_VANTOR_PROGRAM
                            "\" argv:\"--v=0\" argv:\"say \\\\\"hi\\\\\"\" "
                            "build_timestamp:[1-9][0-9]* "
                            "log_path:\"//:vantor_clients\" "
                            "term_program:\"vt\"\n"));
  // --nosyslog_on_start suppresses the record altogether.
  r = Start({"--nosyslog_on_start"}, {{"SHOW_TOOL_LOG", "1"}});
  EXPECT_THAT(r.out, Not(HasSubstr("tool-log")));
  // Start removes TERM_PROGRAM, so the record has no term_program field.
  r = Start({}, {{"SHOW_TOOL_LOG", "1"}});
  EXPECT_THAT(r.out, Not(HasSubstr("term_program")));
}

// The word "again" makes main call InitVantor a second time, which fails the check on the previous
// state and aborts.
TEST(InitVantorTest, SecondCallEndsTheProcess) {
  const ProgramResult r = Start({"again"});
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_THAT(r.err,
              HasSubstr("previous_init_vantor_state == BEFORE_INIT_VANTOR"));
}

// Turning the silent start off makes it log the nice-level change and every banner line, with each
// argv word numbered from 0.
TEST(InitVantorTest, BannerAndNiceLine) {
  const ProgramResult r =
      Start({"--silent_init=false", "--nice_priority_level=5", "state"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* line :
       {"Changed the nice priority level by 5", "] Process id ",
        "] Current working directory /", "] Current timezone is ", "]  at ",
        "]  as //:", "]  for ", "] Build tool: ", "] Build target: ",
        "] Command line arguments:", "] argv[0]: '" INIT_VANTOR_PROGRAM "'",
        "] argv[1]: '--silent_init=false'",
        "] argv[2]: '--nice_priority_level=5'", "] argv[3]: 'state'"}) {
    EXPECT_THAT(r.err, HasSubstr(line));
  }
  EXPECT_THAT(r.err, HasSubstr("(currently UTC "));
}

// One run: its flags, the extra environment, the mlockall line the fake prints, the --mlock_style
// value printed after the start, and whether the invalid-style error is logged.
struct MlockCase {
  std::vector<std::string> args;
  std::vector<EnvChange> env;
  std::string mlockall;  // Empty: not called.
  std::string style_after;
  bool invalid;
};

TEST(InitVantorTest, MemoryLockStyle) {
  // The hint supplies the style when the flag is unset, and an explicit --mlock_style wins over
  // it. 'startup' locks current pages only, 'all' also locks future ones and 'none' locks nothing.
  // An invalid style from either source is logged, resets the flag and skips mlockall without
  // ending the process.
  const std::vector<MlockCase> cases = {
      {{},
       {{"VANTOR_MLOCK_HINT", "startup"}},
       "current=1 future=0",
       "startup",
       false},
      {{"--mlock_style=all"}, {}, "current=1 future=1", "all", false},
      {{"--mlock_style=none"},
       {{"VANTOR_MLOCK_HINT", "all"}},
       "",
       "none",
       false},
      {{}, {{"VANTOR_MLOCK_HINT", "everything"}}, "", "", true},
      {{"--mlock_style=bogus"}, {}, "", "", true},
  };
  for (const MlockCase& c : cases) {
    std::vector<std::string> args = c.args;
    // The extra word flag:mlock_style makes the program print the flag's value once the start is
    // over.
    args.push_back("flag:mlock_style");
    std::vector<EnvChange> env = c.env;
    // With FAKE_MLOCKALL, mlockall only prints which of MCL_CURRENT and MCL_FUTURE it was given
    // and does not lock memory.
    env.push_back({"FAKE_MLOCKALL", "1"});
    const ProgramResult r = Start(args, env);
    SCOPED_TRACE(absl::StrCat(args[0], " ", r.err));
    ASSERT_EQ(r.exit_code, 0);
    if (c.mlockall.empty()) {
      EXPECT_THAT(r.out, Not(HasSubstr("mlockall")));
    } else {
      EXPECT_THAT(r.out, HasSubstr("mlockall " + c.mlockall));
    }
    EXPECT_THAT(r.out, HasSubstr("mlock_style=" + c.style_after + "\n"));
    // The error text is matched only up to the quote that opens the rejected value.
    EXPECT_EQ(r.err.find("invalid mlock_style value: must be '', 'none', "
                         "'startup', 'all', 'executable', 'executable-all', "
                         "or 'executable-hot',  not: '") != std::string::npos,
              c.invalid);
  }
}

// A run that must abort, and a piece of the error text it must produce.
struct FatalCase {
  std::vector<std::string> args;
  std::vector<EnvChange> env;
  std::string text;
};

TEST(InitVantorTest, FatalSettings) {
  // These rows abort in four ways. The first is --chroot=env with no $CHROOT. The next two are an
  // unknown user, whose failed lookup line holds both the check and the message. The fourth is an
  // unknown group, named after --uid when --gid is not given. The last is a CheckInitVantorIsDone
  // call made from a module initializer during the start.
  const std::vector<FatalCase> cases = {
      {{"--chroot=env"},
       {},
       "root_dir : --chroot=env, but no $CHROOT variable"},
      {{"--uid=no_such_user_of_vantor", "--gid="},
       {},
       "LookupUIDByName(username, &new_uid)"},
      {{"--uid=no_such_user_of_vantor", "--gid="},
       {},
       " User no_such_user_of_vantor not found"},
      {{"--uid=no_such_user_of_vantor"},
       {},
       " Group no_such_user_of_vantor not found"},
      {{"--nice_priority_level=1"},
       {{"PROBE_CHECK", "Thing"}},
       "Thing: InitVantor() has not finished yet.  "},
  };
  for (const FatalCase& c : cases) {
    const ProgramResult r = Start(c.args, c.env);
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(r.signal, SIGABRT) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.text));
  }
}

// A process that is not root only logs that it lacks permission and did not change its root to the
// directory $CHROOT names, then finishes the start.
TEST(InitVantorTest, ChrootOfAnUnprivilegedUserIsOnlyLogged) {
  if (geteuid() == 0) GTEST_SKIP() << "root may change its root directory";
  const ProgramResult r =
      Start({"--chroot=env", "--silent_init=false", "--v=1", "state"},
            {{"CHROOT", "/tmp"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Not running with correct permissions. uid:"));
  EXPECT_THAT(r.err, HasSubstr("No attempt to change root directory to /tmp"));
}

TEST(InitVantorTest, RootChangesRootDirectoryGroupAndUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  vt_testing::ScopedTempDir root;
  // Mode 0755 lets every user read and enter the new root, including the user the process changes
  // to.
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  // The group and user are looked up after the root directory changed.
  ASSERT_EQ(mkdir(root.Child("etc").c_str(), 0755), 0);
  // The account and name-service files are copied byte for byte into the new root's etc.
  for (const char* file : {"passwd", "group", "nsswitch.conf"}) {
    std::ifstream in(absl::StrCat("/etc/", file), std::ios::binary);
    std::ofstream out(root.Child(absl::StrCat("etc/", file)), std::ios::binary);
    out << in.rdbuf();
  }
  const ProgramResult r =
      Start({"--chroot=env", "--uid=nobody", "--gid=nogroup",
             "--silent_init=false", "--v=1", "state"},
            // The leak check cannot read /proc in the new root.
            {{"CHROOT", root.path()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // All four ids are the expected values after the switch, and the working directory is the new
  // root.
  EXPECT_THAT(r.out, HasSubstr("uid=65534 euid=65534 gid=65534 egid=65534 "
                               "cwd=/\n"));
  EXPECT_THAT(r.err, HasSubstr("Changed to group nogroup"));
  EXPECT_THAT(r.err, HasSubstr("Changed to user nobody"));
  EXPECT_THAT(r.err, HasSubstr("(consider using --uid=)"));
  // The log line shows the flag's text "env", not the directory it resolved to.
  EXPECT_THAT(r.err, HasSubstr("Changed root directory to env"));
}

// One matrix row: flags, environment, the expected exit, the severity letter of the report lines,
// how many report lines appear and whether the grandfathered line appears.
struct CheckCase {
  std::vector<std::string> args;
  std::vector<EnvChange> env;
  int exit_code;         // -1: killed by SIGABRT.
  std::string severity;  // The letter of the report line, or "" for none.
  int reports;
  bool grandfathered;
};

// The actions are 0 to ignore, 1 to report at INFO, 2 at ERROR and 3 to abort. The probe checks
// twice, so without an entry both calls report. An allow-listed module reports once with its
// entry's action, and then later calls are ignored.
TEST(InitVantorTest, CheckInitVantorIsDoneMatrix) {
  const std::string zero_both[] = {
      "--temp_bad_calls_before_init_vantor_returns_action=0",
      "--temp_grandfathered_bad_calls_before_init_vantor_returns_action=0"};
  const std::vector<CheckCase> cases = {
      // After the start: nothing.
      {{"check"}, {}, 0, "", 0, false},
      // Both flags 0: nothing, even with an allow-list entry.
      {{zero_both[0], zero_both[1]},
       {{"PROBE_CHECK", "Thing"}},
       0,
       "",
       0,
       false},
      // No entry: the first flag's action, at every call.
      {{"--temp_bad_calls_before_init_vantor_returns_action=1"},
       {{"PROBE_CHECK", "Thing"}},
       0,
       "I",
       2,
       false},
      {{"--temp_bad_calls_before_init_vantor_returns_action=2"},
       {{"PROBE_CHECK", "RPC"}},
       0,
       "E",
       2,
       false},
      // An entry: its own action once, then ignored.
      {{},
       {{"PROBE_CHECK", "Thing"}, {"PROBE_ALLOWLIST", "2"}},
       0,
       "E",
       1,
       true},
      {{}, {{"PROBE_CHECK", "RPC"}, {"PROBE_ALLOWLIST", "1"}}, 0, "I", 1, true},
      {{},
       {{"PROBE_CHECK", "Thing"}, {"PROBE_ALLOWLIST", "0"}},
       0,
       "",
       0,
       false},
      // The grandfathered flag replaces the entry's action.
      {{"--temp_grandfathered_bad_calls_before_init_vantor_returns_action=3"},
       {{"PROBE_CHECK", "Thing"}, {"PROBE_ALLOWLIST", "1"}},
       -1,
       "F",
       1,
       true},
  };
  // SCOPED_TRACE adds the row index and the whole of stderr to any failure message.
  for (size_t i = 0; i < cases.size(); ++i) {
    const CheckCase& c = cases[i];
    const ProgramResult r = Start(c.args, c.env);
    SCOPED_TRACE(absl::StrCat("case ", i, "\n", r.err));
    if (c.exit_code == -1) {
      EXPECT_EQ(r.signal, SIGABRT);
    } else {
      ASSERT_EQ(r.exit_code, c.exit_code);
    }
    // Rows without environment changes use the word "check", whose kind is "Thing". In every other
    // row the first change is PROBE_CHECK, and its value names the kind.
    const std::string kind = c.env.empty() ? "Thing" : c.env[0].value.value();
    const std::string head = kind + ": InitVantor() has not finished yet.  ";
    EXPECT_EQ(CountOf(r.err, head), c.reports);
    // A report also names the initializers running at that moment and includes a stack trace.
    if (c.reports > 0) {
      EXPECT_THAT(r.err, HasSubstr("Initializers running: { "
                                   "init_vantor_program_probe }   "));
      EXPECT_THAT(r.err, HasSubstr("Stack trace:"));
      // Finds the start of the first report line, whose first character is its severity letter.
      // When the report is the text's first line, rfind gives npos and the letter is character 0.
      const size_t line_start = r.err.rfind('\n', r.err.find(head));
      const char letter =
          r.err[line_start == std::string::npos ? 0 : line_start + 1];
      EXPECT_EQ(std::string(1, letter), c.severity);
    }
    EXPECT_EQ(r.err.find("grandfathered: init_vantor_program_probe  ") !=
                  std::string::npos,
              c.grandfathered);
  }
}

// A block on a held absl::Mutex and a sleep in absl::SleepFor both pass through the scheduling
// hooks. The wait, post and sleep hooks each ran, and the thread's blocked counter is back at 0
// once it is joined.
TEST(InitVantorTest, BlockingGoesThroughTheSchedulingHooks) {
  const ProgramResult r = Start({"hooks"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("hooks sem_wait=1 sem_post=1 sleep_for=1 "
                               "blocked=0\n"));
}

// The source of the build is named once, after the reader's own words.
TEST(InitVantorTest, VersionAndBannerNameTheSourceOnce) {
  // --version names the source at most once, and only on a line that begins "Built from change ".
  const ProgramResult version = Start({"--version"});
  EXPECT_EQ(version.exit_code, 0) << version.err;
  EXPECT_LE(CountOf(version.out, "Built from"), 1) << version.out;
  EXPECT_EQ(CountOf(version.out, "Built from"),
            CountOf(version.out, "\nBuilt from change "))
      << version.out;
  // The banner of a non-silent start does not name the source at all.
  const ProgramResult banner = Start({"--silent_init=false", "state"});
  ASSERT_EQ(banner.exit_code, 0) << banner.err;
  EXPECT_EQ(CountOf(banner.err, "Built from"), 0) << banner.err;
}

// --helpfull prints the flags, --syslog_on_start among them, and then exits with code 1 inside the
// start, before main reaches its words.
TEST(InitVantorTest, HelpEndsTheStartAfterPrinting) {
  const ProgramResult r = Start({"--helpfull"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("--syslog_on_start"));
}

}  // namespace
