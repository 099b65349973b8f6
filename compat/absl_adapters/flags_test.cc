#include "compat/absl_adapters/flags.h"

#include <sys/wait.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/flags/usage_config.h"
#include "absl/strings/match.h"
#include "gtest/gtest.h"

ABSL_FLAG(int, adapters_test_int, 0,
          "An ordinary flag, for the parser's tests");

namespace {

// What the flag kind below was last asked, and how often its state was put
// back.
struct Calls {
  std::string value;
  absl_adapters::FlagSettingMode mode = absl_adapters::kSetFlagsDefault;
  absl_adapters::FlagValueSource source = absl_adapters::kProgrammaticChange;
  int restores = 0;
};
Calls calls;

// A boolean flag kind of its own, written against the adapter's types: if
// abseil changes the private interface, the overrides stop compiling here.
class TestFlag final : public absl::CommandLineFlag {
 public:
  absl::string_view Name() const override { return "adapters_test_kind"; }
  std::string Filename() const override {
    return absl_adapters::NormalizeFlagFileName("/root/kind.cc");
  }
  std::string Help() const override {
    return "A flag kind of the adapter's test";
  }
  std::string DefaultValue() const override { return "false"; }
  std::string CurrentValue() const override {
    return value_ ? "true" : "false";
  }

 private:
  class State final : public absl_adapters::FlagStateInterface {
   public:
    void Restore() const override { ++calls.restores; }
  };

  bool ParseFrom(absl::string_view value, absl_adapters::FlagSettingMode mode,
                 absl_adapters::FlagValueSource source,
                 std::string& error) override {
    calls = Calls{std::string(value), mode, source, calls.restores};
    if (value == "1" || value == "0") {
      value_ = value == "1";
      on_command_line_ = source == absl_adapters::kFromCommandLine;
      return true;
    }
    error = "refused " + std::string(value);
    return false;
  }
  absl_adapters::FlagTypeId TypeId() const override {
    return absl_adapters::FlagTypeIdOf<bool>();
  }
  std::unique_ptr<absl_adapters::FlagStateInterface> SaveState() override {
    return std::make_unique<State>();
  }
  void Read(void* dst) const override { *static_cast<bool*>(dst) = value_; }
  bool IsSpecifiedOnCommandLine() const override { return on_command_line_; }
  bool ValidateInputValue(absl::string_view value) const override {
    return value == "1" || value == "0";
  }
  void CheckDefaultValueParsingRoundtrip() const override {}

  bool value_ = false;
  bool on_command_line_ = false;
};

// Registered while the program starts, as flags are: the registry takes no flag
// once a parse has run.
TestFlag* const test_flag = [] {
  auto* flag = new TestFlag;
  absl_adapters::RegisterFlag(*flag);
  return flag;
}();

TEST(FlagsAdapterTest, RegisteredFlagIsFoundVisitedAndTypedByItsIdentity) {
  EXPECT_EQ(absl::FindCommandLineFlag("adapters_test_kind"), test_flag);
  EXPECT_TRUE(test_flag->IsOfType<bool>());
  EXPECT_FALSE(test_flag->IsOfType<int>());
  int seen = 0;
  absl_adapters::ForEachFlag([&](absl::CommandLineFlag& flag) {
    if (&flag == test_flag) ++seen;
  });
  EXPECT_EQ(seen, 1);
}

// Setting, validating and saving go to the flag's private interface with the
// caller's mode and source.
TEST(FlagsAdapterTest, SetsValidatesAndSavesThroughThePrivateInterface) {
  std::string error;
  EXPECT_TRUE(absl_adapters::SetFlagFrom(
      *test_flag, "1", absl_adapters::kSetFlagIfDefault,
      absl_adapters::kProgrammaticChange, error));
  EXPECT_EQ(calls.value, "1");
  EXPECT_EQ(calls.mode, absl_adapters::kSetFlagIfDefault);
  EXPECT_EQ(calls.source, absl_adapters::kProgrammaticChange);
  EXPECT_EQ(test_flag->CurrentValue(), "true");

  EXPECT_FALSE(absl_adapters::SetFlagFrom(
      *test_flag, "maybe", absl_adapters::kSetFlagsValue,
      absl_adapters::kFromCommandLine, error));
  EXPECT_EQ(error, "refused maybe");

  EXPECT_TRUE(absl_adapters::ValidateFlagInput(*test_flag, "0"));
  EXPECT_FALSE(absl_adapters::ValidateFlagInput(*test_flag, "1x"));

  const int restores = calls.restores;
  std::unique_ptr<absl_adapters::FlagStateInterface> state =
      absl_adapters::SaveFlagState(*test_flag);
  ASSERT_NE(state, nullptr);
  state->Restore();
  EXPECT_EQ(calls.restores, restores + 1);
  // absl::FlagSaver reaches the same state.
  { absl::FlagSaver saver; }
  EXPECT_EQ(calls.restores, restores + 2);
}

// Parses `args` (after "prog") and returns what the parse left.
std::vector<std::string> Parse(std::vector<std::string> args,
                               bool ignore_undefined) {
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::vector<char*> rest = absl_adapters::ParseCommandLine(
      static_cast<int>(args.size()), argv.data(), true, ignore_undefined);
  return std::vector<std::string>(rest.begin(), rest.end());
}

void ParseAndExitZeroIfAsExpected() {
  const std::vector<std::string> rest =
      Parse({"--adapters_test_int=7", "positional", "--adapters_test_kind",
             "--undefok=a,b"},
            false);
  const bool ok =
      rest == std::vector<std::string>{"prog", "positional"} &&
      absl::GetFlag(FLAGS_adapters_test_int) == 7 && calls.value == "1" &&
      calls.source == absl_adapters::kFromCommandLine &&
      test_flag->CurrentValue() == "true" &&
      absl_adapters::WasPresentOnCommandLine("adapters_test_int") &&
      absl_adapters::IsFlagSpecifiedOnCommandLine(*test_flag) &&
      !absl_adapters::WasPresentOnCommandLine("adapters_never_given") &&
      absl_adapters::UndefokFlag() == std::vector<std::string>{"a", "b"} &&
      absl_adapters::FlagfileFlag().empty() &&
      absl_adapters::FromenvFlag().empty() &&
      absl_adapters::TryfromenvFlag().empty();
  std::exit(ok ? 0 : 1);
}

// The parse removes what it parsed, keeps argv[0] and the positional arguments,
// hands a bare boolean "1" from the command line, and remembers what was
// present.
TEST(FlagsAdapterTest, ParsesTheCommandLine) {
  EXPECT_EXIT(ParseAndExitZeroIfAsExpected(), testing::ExitedWithCode(0), "");
}

TEST(FlagsAdapterTest, UndefinedFlagsAreSkippedOrFatal) {
  EXPECT_EXIT(
      std::exit(Parse({"--adapters_no_such_flag"}, true).size() == 1 ? 0 : 1),
      testing::ExitedWithCode(0), "");
  // abseil exits with 1 while it holds a lock of its own, which ThreadSanitizer
  // reports at exit with a status of its own: any failure status will do.
  EXPECT_EXIT(
      Parse({"--adapters_no_such_flag"}, false),
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
      "Unknown command line flag 'adapters_no_such_flag'");
}

// Help flags: recorded by name, acted on (printed, with the exit status) by
// HandleUsageFlags; a one-off help print leaves nothing recorded.
TEST(FlagsAdapterTest, HandlesHelpFlags) {
  EXPECT_EXIT(
      {
        std::ostringstream none;
        if (absl_adapters::HandleUsageFlags(none, "usage") != -1) std::exit(2);
        if (absl_adapters::DeduceUsageFlag("adapters_test_int", ""))
          std::exit(3);
        std::ostringstream matching;
        absl_adapters::PrintFlagsHelp(absl_adapters::HelpKind::kMatching,
                                      "adapters_test", matching, "usage");
        if (!absl::StrContains(matching.str(), "adapters_test_int"))
          std::exit(4);
        if (absl_adapters::HandleUsageFlags(none, "usage") != -1) std::exit(5);
        if (!absl_adapters::DeduceUsageFlag("helpfull", "")) std::exit(6);
        std::ostringstream full;
        const int status = absl_adapters::HandleUsageFlags(full, "usage text");
        std::exit(status == 1 && absl::StrContains(full.str(), "usage text") &&
                          absl::StrContains(full.str(), "An ordinary flag")
                      ? 0
                      : 7);
      },
      testing::ExitedWithCode(0), "");
}

TEST(FlagsAdapterTest, ProgramNameUsageErrorsAndFileNames) {
  EXPECT_EXIT(
      {
        absl_adapters::SetProgramInvocationName("/some/dir/prog-name");
        absl::FlagsUsageConfig config;
        config.normalize_filename = [](absl::string_view file) {
          return "normalised:" + std::string(file);
        };
        absl::SetFlagsUsageConfig(config);
        absl_adapters::ReportFlagUsageError("a usage error", false);
        std::exit(absl_adapters::ShortProgramInvocationName() == "prog-name" &&
                          test_flag->Filename() == "normalised:/root/kind.cc"
                      ? 0
                      : 1);
      },
      testing::ExitedWithCode(0), "a usage error");
}

}  // namespace
