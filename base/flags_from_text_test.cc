// Flags set from text, flag files and the environment, and the typed
// environment readers.

#include "base/flags_from_text.h"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <regex>
#include <string>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/log/flags.h"
#include "absl/strings/str_cat.h"
#include "base/argv.h"
#include "base/commandlineflags.h"
#include "base/commandlineflags_parse.h"
#include "base/flags_from_env.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/file_contents.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

// An int, a bool with a no form and a string. Their defaults 0, true and "unset" are what the
// rollback tests expect to find again.
LEGACY_FLAG_int32(text_int, 0, "an int32 set from text");
LEGACY_FLAG_bool(text_bool, true, "a bool set from text");
ABSL_FLAG(std::string, text_string, "unset", "a string set from text");

namespace {

using ::testing::HasSubstr;
using ::vt_testing::ScopedLogCapture;

// Each test starts with the flags at their defaults and this program's name
// recorded as "text_test".
class FlagsFromTextTest : public testing::Test {
 protected:
  // Records /some/dir/text_test, so both the full path and the short name text_test match
  // program-name lines.
  FlagsFromTextTest() {
    const char* argv[] = {"/some/dir/text_test"};
    base::ResetArgv(1, argv);
  }
  // Puts every flag back when the fixture is destroyed, so values one test sets do not reach the
  // next.
  absl::FlagSaver saver_;
};

// What stderr shows besides log lines (abseil logs the restore of its flags,
// for one).
std::string Reported(const std::string& err) {
  // Log lines start with a severity letter and four digits. Removing them leaves only what
  // ReportError wrote.
  static const std::regex log_line("[IWEF][0-9]{4} [^\n]*\n");
  return std::regex_replace(err, log_line, "");
}

std::string CapturedReports() {
  return Reported(testing::internal::GetCapturedStderr());
}

TEST_F(FlagsFromTextTest, LinesSetFlagsOfEveryKind) {
  testing::internal::CaptureStderr();
  // The carriage return of the CRLF line survives because only leading white space is stripped.
  // The value-less --text_string and --v lines pass without warnings because neither flag is a
  // bool.
  EXPECT_TRUE(ReadFlagsFromString(
      "# a comment\n"
      "\n"
      "   --text_int=5\n"
      "-text_string=with spaces\r\n"
      "--notext_bool\n"
      "--text_string\n"  // A string flag without a value: nothing happens.
      "--v\n",           // An int without a value: nothing either.
      nullptr, false));
  EXPECT_EQ(CapturedReports(), "");
  EXPECT_EQ(FLAGS_text_int, 5);
  EXPECT_EQ(absl::GetFlag(FLAGS_text_string), "with spaces\r");
  EXPECT_FALSE(FLAGS_text_bool);
  EXPECT_EQ(absl::GetFlag(FLAGS_v), 0);

  // A bool line without a value sets the flag back to true after the --notext_bool above.
  EXPECT_TRUE(ReadFlagsFromString("--text_bool\n", nullptr, false));
  EXPECT_TRUE(FLAGS_text_bool);
}

TEST_F(FlagsFromTextTest, UnknownNamesOnlyWarn) {
  testing::internal::CaptureStderr();
  // "no" in front of a flag that is not a bool names no flag either.
  EXPECT_TRUE(ReadFlagsFromString(
      "--notext_int\n--no_such_flag=1\n--text_int=2\n", nullptr, false));
  // Both lines are only warnings: the result stays true and the later --text_int=2 still applies.
  EXPECT_EQ(CapturedReports(),
            "ERROR: flag 'notext_int' specified in user-provided string does "
            "not exist\n"
            "ERROR: flag 'no_such_flag' specified in user-provided string does "
            "not exist\n");
  EXPECT_EQ(FLAGS_text_int, 2);
}

TEST_F(FlagsFromTextTest, ProgramNameSectionsChooseWhatApplies) {
  ScopedLogCapture logs;
  // other_program matches neither name, so its section skips --text_int=1 and logs twice.
  // text_test matches the short name without logging.
  EXPECT_TRUE(ReadFlagsFromString(
      "other_program\n--text_int=1\ntext_test\n--text_int=2\n", nullptr,
      false));
  EXPECT_EQ(FLAGS_text_int, 2);
  EXPECT_EQ(logs.Count("MatchPath called when not supported"), 2);

  // A section of several lines applies once any word names this program,
  // full path or short name; a flag line ends the section.
  EXPECT_TRUE(ReadFlagsFromString(
      "a b\n/some/dir/text_test c\n--text_int=3\nnobody\n--text_int=4\n"
      "--text_int=5\n",
      nullptr, false));
  // The section started by nobody covers both following flag lines, so 4 and 5 are skipped and the
  // value stays 3.
  EXPECT_EQ(FLAGS_text_int, 3);
}

TEST_F(FlagsFromTextTest, RefusedValuesRollEverythingBack) {
  testing::internal::CaptureStderr();
  // --text_string=changed succeeds but is undone by the rollback, because the other two lines are
  // refused.
  EXPECT_FALSE(ReadFlagsFromString(
      "--text_string=changed\n--text_int=x\n--text_bool=maybe\n", nullptr,
      false));
  // All errors, in flag-name order, in one report.
  EXPECT_EQ(CapturedReports(),
            "ERROR: Illegal value 'maybe' specified for bool flag 'text_bool'\n"
            "ERROR: Illegal value 'x' specified for int32 flag 'text_int'\n");
  EXPECT_EQ(absl::GetFlag(FLAGS_text_string), "unset");
  EXPECT_EQ(FLAGS_text_int, 0);
}

TEST_F(FlagsFromTextTest, RefusedValuesAreFatalWhenAsked) {
  // The report is printed and the process exits with 1 before any rollback.
  EXPECT_EXIT(ReadFlagsFromString("--text_int=x\n", nullptr, true),
              testing::ExitedWithCode(1),
              "ERROR: Illegal value 'x' specified for int32 flag 'text_int'");
}

TEST_F(FlagsFromTextTest, FlagFilesAreReadInPlace) {
  const vt_testing::ScopedTempDir dir;
  const std::string inner = dir.Child("inner_flags");
  vt_testing::WriteFile(inner, "--text_string=from inner\n");
  const std::string outer = dir.Child("outer_flags");
  vt_testing::WriteFile(outer,
                        absl::StrCat("--text_int=7\n--flagfile=", inner, "\n"));
  // Driving a parser directly shows the set-to texts in order: each nested file's lines come right
  // after the flagfile line that named it.
  CommandLineFlagParser parser(absl_adapters::kProgrammaticChange);
  const std::string set = parser.ProcessOptionsFromString(
      absl::StrCat("--flagfile=", outer), "test text");
  EXPECT_EQ(set, absl::StrCat("flagfile set to ", outer, "\n",
                              "text_int set to 7\n", "flagfile set to ", inner,
                              "\n", "text_string set to from inner\n"));
  EXPECT_EQ(FLAGS_text_int, 7);
  EXPECT_TRUE(parser.error_flags().empty());

  // A file that names itself is read once and reported.
  const std::string looping = dir.Child("looping");
  // The file lists itself, so the second read is refused and stored as a flagfile error, and the
  // whole call fails.
  std::ofstream(looping) << "--text_int=8\n--flagfile=" << looping << "\n";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ReadFlagsFromString(absl::StrCat("--flagfile=", looping),
                                   nullptr, false));
  EXPECT_THAT(CapturedReports(), HasSubstr("names itself"));
}

TEST_F(FlagsFromTextTest, UnreadableFlagFileEndsTheProcess) {
  // A file that cannot be opened ends the process at once with perror's text, even though
  // errors_are_fatal is false.
  EXPECT_EXIT(
      ReadFlagsFromString("--flagfile=/nonexistent/flags\n", nullptr, false),
      testing::ExitedWithCode(1),
      "/nonexistent/flags: No such file or directory");
}

TEST_F(FlagsFromTextTest, FromEnvReadsFlagsVariables) {
  setenv("FLAGS_text_int", "11", 1);
  setenv("FLAGS_text_string", "from env", 1);
  EXPECT_TRUE(
      ReadFlagsFromString("--fromenv=text_int,text_string\n", nullptr, false));
  EXPECT_EQ(FLAGS_text_int, 11);
  EXPECT_EQ(absl::GetFlag(FLAGS_text_string), "from env");
  unsetenv("FLAGS_text_int");
  unsetenv("FLAGS_text_string");

  // A missing variable is an error for --fromenv, not for --tryfromenv.
  testing::internal::CaptureStderr();
  // With the variable unset, --fromenv reports it as missing, while --tryfromenv below passes.
  EXPECT_FALSE(ReadFlagsFromString("--fromenv=text_int\n", nullptr, false));
  EXPECT_EQ(CapturedReports(),
            "ERROR: FLAGS_text_int not found in environment\n");
  EXPECT_TRUE(ReadFlagsFromString("--tryfromenv=text_int\n", nullptr, false));
}

TEST_F(FlagsFromTextTest, FromEnvRefusesRecursionAndUnknownNames) {
  // The value tryfromenv is refused, and the message quotes that value, not the flag name.
  setenv("FLAGS_text_int", "tryfromenv", 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ReadFlagsFromString("--fromenv=text_int\n", nullptr, false));
  EXPECT_EQ(CapturedReports(),
            "ERROR: infinite recursion on environment flag 'tryfromenv'\n");
  unsetenv("FLAGS_text_int");

  testing::internal::CaptureStderr();
  EXPECT_FALSE(ReadFlagsFromString("--fromenv=nowhere\n", nullptr, false));
  EXPECT_EQ(CapturedReports(),
            "ERROR: Unknown command line flag 'nowhere' (via --fromenv or "
            "--tryfromenv)\n");
  // --undefok forgives it, and so does ignoring undefined flags.
  EXPECT_TRUE(ReadFlagsFromString("--undefok=nowhere\n--fromenv=nowhere\n",
                                  nullptr, false));
  // IgnoreUndefinedCommandLineFlags changes process-wide state, so it runs in a child process
  // whose exit code carries the result.
  EXPECT_EXIT(
      {
        IgnoreUndefinedCommandLineFlags();
        std::exit(
            ReadFlagsFromString("--fromenv=nowhere\n", nullptr, false) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(FlagsFromTextTest, HelpFlagInTheTextPrintsAndEnds) {
  // --helpfull makes the usage handler return 1, and ReadFlagsFromString exits with that status.
  EXPECT_EXIT(ReadFlagsFromString("--helpfull\n", nullptr, false),
              testing::ExitedWithCode(1), "");
}

TEST(ReportErrorTest, FormattedReportsAreCutTo254Characters) {
  testing::internal::CaptureStderr();
  // A warning goes only to stderr, cut by the 255-byte buffer to 254 characters.
  ReportErrorF(ErrorLevel::kWarning, "%s", std::string(300, 'e').c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(254, 'e'));
}

TEST(EnvReadersTest, ParseTheirTypeOrGiveTheDefault) {
  unsetenv("VT_ENV_READER");
  EXPECT_EQ(Int32FromEnv("VT_ENV_READER", 17), 17);
  EXPECT_TRUE(BoolFromEnv("VT_ENV_READER", true));
  EXPECT_STREQ(StringFromEnv("VT_ENV_READER", "fallback"), "fallback");

  setenv("VT_ENV_READER", "-12", 1);
  EXPECT_EQ(Int32FromEnv("VT_ENV_READER", 0), -12);
  EXPECT_EQ(Int64FromEnv("VT_ENV_READER", 0), -12);
  EXPECT_DOUBLE_EQ(DoubleFromEnv("VT_ENV_READER", 0), -12.0);
  EXPECT_STREQ(StringFromEnv("VT_ENV_READER", "fallback"), "-12");
  // The largest uint64 value parses without overflow.
  setenv("VT_ENV_READER", "18446744073709551615", 1);
  EXPECT_EQ(Uint64FromEnv("VT_ENV_READER", 0),
            std::numeric_limits<uint64_t>::max());
  // The word no parses as false for a bool.
  setenv("VT_ENV_READER", "no", 1);
  EXPECT_FALSE(BoolFromEnv("VT_ENV_READER", true));
  unsetenv("VT_ENV_READER");
}

TEST(EnvReadersDeathTest, ValuesThatDoNotParseEndTheProcess) {
  // Each case runs in a child process, since a parse failure calls exit(1).
  EXPECT_EXIT(
      {
        setenv("VT_ENV_READER", "12x", 1);
        Int32FromEnv("VT_ENV_READER", 0);
      },
      testing::ExitedWithCode(1),
      "ERROR: error parsing env variable 'VT_ENV_READER' with value '12x'\n");
  EXPECT_EXIT(
      {
        setenv("VT_ENV_READER", "maybe", 1);
        BoolFromEnv("VT_ENV_READER", false);
      },
      testing::ExitedWithCode(1),
      "error parsing env variable 'VT_ENV_READER' with value 'maybe'");
}

}  // namespace
