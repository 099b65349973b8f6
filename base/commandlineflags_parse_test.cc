// The command-line parse and its rearrangement of the arguments, and this
// system's help configuration.

#include "base/commandlineflags_parse.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "absl/base/config.h"
#include "absl/flags/flag.h"
#include "absl/flags/internal/program_name.h"
#include "absl/flags/internal/usage.h"
#include "absl/flags/reflection.h"
#include "absl/strings/str_cat.h"
#include "base/argv.h"
#include "base/build_data.h"
#include "base/commandlineflags.h"
#include "base/commandlineflags_usage.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

// Both flags start at 0, so reading them back after a parse shows which arguments were taken as
// flags; in the cases below b takes its value from a separate argument ("--b", "2").
ABSL_FLAG(int, a, 0, "a flag of the argument examples");
ABSL_FLAG(int, b, 0, "a flag of the argument examples");

// Flags of files named like the program "x" and its packages.
#define PACKAGE_TEST_FLAG(var, file)                                          \
  int32_t var = 0;                                                            \
  static int32_t var##_default = 0;                                           \
  static base::FlagRegisterer var##_registerer(#var, "int32", "", file, &var, \
                                               &var##_default)
// With the program named "/bin/x", pkg/sub/x.cc is one of the program's own files, which makes
// pkg/sub a package directory for the help filters; other/y.cc lies outside it and must stay out
// of the filtered help.
PACKAGE_TEST_FLAG(package_test_main, "pkg/sub/x.cc");
PACKAGE_TEST_FLAG(package_test_other, "other/y.cc");

namespace {

using ::testing::ElementsAreArray;

// Arguments in buffers of their own: the parse tells flags from positional
// arguments by address.
class Arguments {
 public:
  // Each argument is copied into its own NUL-terminated buffer. The pointers are collected in a
  // second pass, once every buffer exists. argv_ starts at pointers_, the array that the parse
  // rewrites in place.
  explicit Arguments(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
      storage_.push_back(std::vector<char>(arg.begin(), arg.end()));
      storage_.back().push_back('\0');
    }
    for (std::vector<char>& s : storage_) pointers_.push_back(s.data());
    argc_ = static_cast<int>(pointers_.size());
    argv_ = pointers_.data();
  }
  // These return addresses so that the parse can replace both the count and the base pointer.
  int* argc() { return &argc_; }
  char*** argv() { return &argv_; }
  // Still the start of the original pointer array after a parse has moved argv_, so a test can
  // tell how far argv_ moved.
  char** array() { return pointers_.data(); }
  // Reads the window the parse left, from argv_ for argc_ entries, so it shows both the reordering
  // and any shortening.
  std::vector<std::string> Current() const {
    return std::vector<std::string>(argv_, argv_ + argc_);
  }

 private:
  std::vector<std::vector<char>> storage_;
  std::vector<char*> pointers_;
  int argc_;
  char** argv_;
};

// Trace of "kept, flags first": the parse returns {prog, x}. The non-positional --a=1, --b and 2
// fill slots 1 to 3, x follows at slot 4, and 4 is returned. In "after the terminator", "--" is
// kept as a flag argument and "--b=4" counts as positional, so b stays 0.
TEST(ParseCommandLineFlagsTest, RearrangesTheArguments) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool remove_flags;
    std::vector<std::string> after;
    uint32_t result;
    int a;
    int b;
  } cases[] = {
      {"nothing to parse", {"prog"}, true, {"prog"}, 1, 0, 0},
      {"kept, flags first",
       {"prog", "--a=1", "x", "--b", "2"},
       false,
       {"prog", "--a=1", "--b", "2", "x"},
       4,
       1,
       2},
      {"removed",
       {"prog", "--a=1", "x", "--b", "2"},
       true,
       {"prog", "x"},
       1,
       1,
       2},
      {"after the terminator",
       {"prog", "--a=3", "--", "--b=4", "y"},
       false,
       {"prog", "--a=3", "--", "--b=4", "y"},
       3,
       3,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Put a and b back to 0 after each case, so a flag left set by one case does not pass for a
    // value parsed in the next.
    absl::FlagSaver saver;
    Arguments args(c.args);
    // Taken before the parse, because the parse may move *argv.
    char** const original = args.array();
    EXPECT_EQ(
        ParseCommandLineNonHelpFlags(args.argc(), args.argv(), c.remove_flags),
        c.result);
    EXPECT_THAT(args.Current(), ElementsAreArray(c.after));
    // In "removed", 5 arguments leave argc at 2, so argv must end up at original + 3, where prog
    // and x were copied.
    if (c.remove_flags) {
      // The positional arguments fill the last slots of the caller's array.
      EXPECT_EQ(*args.argv(),
                original + (static_cast<int>(c.args.size()) - *args.argc()));
    } else {
      // Without removal the same array is reordered in place.
      EXPECT_EQ(*args.argv(), original);
    }
    // b == 2 in the first two cases shows that the separate argument "2" was consumed as b's
    // value.
    EXPECT_EQ(absl::GetFlag(FLAGS_a), c.a);
    EXPECT_EQ(absl::GetFlag(FLAGS_b), c.b);
  }
}

// Runs in a child process, so the first parse there is the first in the process. The second parse
// must leave both the recorded invocation name and the space-joined argument string as the first
// parse set them.
TEST(ParseCommandLineFlagsTest, RecordsTheArgumentsOfTheFirstParse) {
  EXPECT_EXIT(
      {
        Arguments first({"/bin/first", "--a=1"});
        ParseCommandLineNonHelpFlags(first.argc(), first.argv(), true);
        Arguments second({"/bin/second"});
        ParseCommandLineNonHelpFlags(second.argc(), second.argv(), true);
        std::exit(std::string(base::ProgramInvocationName()) == "/bin/first" &&
                          base::GetArgv() == "/bin/first --a=1"
                      ? 0
                      : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The first child expects exit status 1 and the parser's message on stderr. The second child calls
// IgnoreUndefinedCommandLineFlags() itself, because that switch is never undone and must not reach
// this test process.
TEST(ParseCommandLineFlagsTest, UndefinedFlagsEndTheProcessUnlessIgnored) {
#if defined(ABSL_HAVE_THREAD_SANITIZER)
  // abseil's parser exits while it holds a lock of its own, which
  // ThreadSanitizer reports (and changes the exit status for) as the lock is
  // destroyed at exit.
  const char* options = std::getenv("TSAN_OPTIONS");
  // Kept so the original ThreadSanitizer options can be put back once the exiting child is done.
  const std::string saved_options = options != nullptr ? options : "";
  setenv("TSAN_OPTIONS", (saved_options + ":report_destroy_locked=0").c_str(),
         1);
#endif
  EXPECT_EXIT(
      {
        Arguments args({"prog", "--no_such_flag_here=1"});
        ParseCommandLineNonHelpFlags(args.argc(), args.argv(), true);
      },
      testing::ExitedWithCode(1),
      "Unknown command line flag 'no_such_flag_here'");
#if defined(ABSL_HAVE_THREAD_SANITIZER)
  setenv("TSAN_OPTIONS", saved_options.c_str(), 1);
#endif
  EXPECT_EXIT(
      {
        IgnoreUndefinedCommandLineFlags();
        Arguments args({"prog", "--no_such_flag_here=1", "--a=5", "rest"});
        ParseCommandLineNonHelpFlags(args.argc(), args.argv(), true);
        std::exit(absl::GetFlag(FLAGS_a) == 5 && *args.argc() == 2 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// base::ParseCommandLine always removes the flags, so only argv[0] and the positional argument
// remain.
TEST(ParseCommandLineTest, RemovesTheFlags) {
  absl::FlagSaver saver;
  Arguments args({"prog", "--b=9", "left"});
  base::ParseCommandLine(args.argc(), args.argv());
  EXPECT_THAT(args.Current(), ElementsAreArray({"prog", "left"}));
  EXPECT_EQ(absl::GetFlag(FLAGS_b), 9);
}

// Everything up to and including the last "/vantor_clients/" is cut, and so are leading slashes.
// For example, "/a/vantor_clients/b/vantor_clients/c.cc" becomes "c.cc". A path that starts with
// that directory name has no slash before it and stays whole.
TEST(CleanFileNameTest, DropsTheRepositoryRootAndLeadingSlashes) {
  const struct {
    const char* path;
    const char* clean;
  } cases[] = {
      {"base/init.cc", "base/init.cc"},
      {"/home/me/vantor_clients/base/init.cc", "base/init.cc"},
      {"/a/vantor_clients/b/vantor_clients/c.cc", "c.cc"},
      {"///abs/path.cc", "abs/path.cc"},
      {"vantor_clients/x.cc", "vantor_clients/x.cc"},  // No slash before it.
      {"///", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CleanFileName(c.path), c.clean) << c.path;
}

// The program's base name is "x". A file is listed when its base name is x followed by an
// extension, or by "-main" or "_main" and an extension. Backslashes count as separators, while "x"
// with no extension, "xy" and "x-mainly" do not match.
TEST(HelpFiltersTest, ShortHelpListsTheProgramsOwnFiles) {
  absl::flags_internal::SetProgramInvocationName("/bin/x");
  const struct {
    const char* file;
    bool listed;
  } cases[] = {
      {"dir/x.cc", true},         {"x.h", true},
      {"dir/x-main.cc", true},    {"dir/x_main.cc", true},
      {"dir\\sub\\x.cc", true},   {"dir/x", false},
      {"dir/xy.cc", false},       {"dir/x-mai", false},
      {"dir/x-mainly.cc", false}, {"dir/y.cc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContainsHelpshortFlags(c.file), c.listed) << c.file;
  }
}

// pkg/sub/x.cc makes pkg/sub the package directory: files in it or below it are listed, and its
// parent pkg and unrelated directories are not.
TEST(HelpFiltersTest, PackageHelpListsTheDirectoriesOfThoseFiles) {
  // The directories are gathered once, so in a process of its own.
  EXPECT_EXIT(
      {
        absl::flags_internal::SetProgramInvocationName("/bin/x");
        const bool ok = ContainsHelppackageFlags("pkg/sub/other.cc") &&
                        ContainsHelppackageFlags("pkg/sub/deeper/z.cc") &&
                        !ContainsHelppackageFlags("pkg/other.cc") &&
                        !ContainsHelppackageFlags("other/y.cc") &&
                        !ContainsHelppackageFlags("top.cc");
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The expected text is built field by field from BuildData, starting with the program's base name.
// The "Built from" line appears only when the client info is not empty.
TEST(VersionStringTest, NamesTheBuild) {
  absl::flags_internal::SetProgramInvocationName("/bin/x");
  std::string expected = absl::StrCat("x\n", BuildData::Timestamp(),
                                      "\nBuilt by ", BuildData::BuildInfo(),
                                      "\nBuilt as ", BuildData::TargetName());
  if (!BuildData::ClientInfo().empty()) {
    absl::StrAppend(&expected, "\nBuilt from ", BuildData::ClientInfo());
  }
  absl::StrAppend(&expected, "\nBuild tool: ", BuildData::BuildTool(),
                  "\nBuild target ", BuildData::BuildTarget(),
                  "\nBuilt with --verifiable=false\nBuild FDO type: none"
                  "\nBuild LTO type: ",
                  BuildData::LtoType(),
                  "\nBuild Propeller type: none\nNo Quillet version info\n");
  EXPECT_EQ(VersionString(), expected);
}

// Prints the usage text and the flags whose names match "package_test_main" to stdout. The later
// check shows that the help mode is left at kNone afterwards.
TEST(HelpReportTest, PrintsTheMatchingFlagsAndTurnsHelpOff) {
  testing::internal::CaptureStdout();
  base::ReportCommandLineHelpMatch("package_test_main", "the usage text");
  const std::string help = testing::internal::GetCapturedStdout();
  EXPECT_THAT(help, testing::HasSubstr("the usage text"));
  EXPECT_THAT(help, testing::HasSubstr("package_test_main"));
  EXPECT_THAT(help, testing::Not(testing::HasSubstr("package_test_other")));
  EXPECT_EQ(absl::flags_internal::GetFlagsHelpMode(),
            absl::flags_internal::HelpMode::kNone);
}

}  // namespace
