// Legacy flags as members of the flag library, and flag access by name.

#include "base/commandlineflags.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/parse.h"
#include "absl/flags/reflection.h"
#include "absl/log/flags.h"
#include "absl/strings/match.h"
#include "compat/absl_adapters/flags.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

// One legacy flag of each type. LegacyInt32Test restores the int32 default of 7 by hand after
// every test.
LEGACY_FLAG_bool(test_legacy_bool, false, "a bool");
LEGACY_FLAG_int32(test_legacy_int32, 7, "an int32");
LEGACY_FLAG_int64(test_legacy_int64, -5, "an int64");
LEGACY_FLAG_uint64(test_legacy_uint64, 9, "a uint64");
LEGACY_FLAG_double(test_legacy_double, 1.5, "a double");
LEGACY_FLAG_string(test_legacy_string, "hello", "a string");

// Flags registered by hand, as a module with its own type names does: a type
// name with a namespace in front, and one nobody knows.
std::string FLAGS_test_prefixed_string = "x";
// Only the text after the last colon of "fLS::string" picks the type, so this counts as a string
// flag. Its help text is null.
static std::string test_prefixed_string_default = "x";
static base::FlagRegisterer test_prefixed_string_registerer(
    "test_prefixed_string", "fLS::string", nullptr, __FILE__,
    &FLAGS_test_prefixed_string, &test_prefixed_string_default);

// Registered by the tests that use it rather than before main: its
// registration logs an error, which would otherwise reach every listing of the
// program's tests.
char FLAGS_test_float = 0;
// The function-local static registers the flag only on the first call, so every test that needs it
// can call this.
void RegisterUnknownTypeFlag() {
  static char test_float_default = 0;
  static const base::FlagRegisterer test_float_registerer(
      "test_float", "float", "of no known type", __FILE__, &FLAGS_test_float,
      &test_float_default);
}

// Flags of three defining files, to show the order of GetAllFlags().
#define ORDER_TEST_FLAG(var, name, file)                                      \
  int32_t var = 0;                                                            \
  static int32_t var##_default = 0;                                           \
  static base::FlagRegisterer var##_registerer(name, "int32", "", file, &var, \
                                               &var##_default)
// The registration order, the flag names and the files differ on purpose. "zz_order/x" is a proper
// prefix of "zz_order/x/y.cc" and sorts before it, and "zz_order/w.cc" sorts before both.
ORDER_TEST_FLAG(order_test_1, "order_test_b", "zz_order/x");
ORDER_TEST_FLAG(order_test_2, "order_test_a", "zz_order/x");
ORDER_TEST_FLAG(order_test_3, "order_test_c", "zz_order/x/y.cc");
ORDER_TEST_FLAG(order_test_4, "order_test_d", "zz_order/w.cc");

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::vt_testing::ScopedLogCapture;

// Parses `value` into flag `name` the way the flag library does.
bool ParseInto(const char* name, const char* value, std::string* error,
               FlagSettingMode mode = SET_FLAGS_VALUE) {
  // Parses through the adapter as a programmatic change and puts any refusal text in *error. It
  // returns whether the value was accepted.
  absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
  EXPECT_NE(flag, nullptr) << name;
  return absl_adapters::SetFlagFrom(*flag, value, mode,
                                    absl_adapters::kProgrammaticChange, *error);
}

CommandLineFlagInfo InfoOf(const char* name) {
  CommandLineFlagInfo info;
  EXPECT_TRUE(GetCommandLineFlagInfo(name, &info)) << name;
  return info;
}

// Validators get the flag name and the new value. These use only the value; Even exists to be a
// second, different validator.
bool Positive(const char*, int32_t value) { return value > 0; }
bool Even(const char*, int32_t value) { return value % 2 == 0; }
bool NotEmpty(const char*, const std::string& value) { return !value.empty(); }

// Puts the int32 flag back to its pristine state after a test that may have
// changed its default (which absl::FlagSaver does not save).
class LegacyInt32Test : public testing::Test {
 protected:
  // SET_FLAGS_DEFAULT writes the default variable, which absl::FlagSaver does not save, so it is
  // reset here. saver_ puts the values back when the fixture is destroyed.
  void TearDown() override { base_legacy_flag_default_test_legacy_int32 = 7; }
  absl::FlagSaver saver_;
};

TEST(LegacyFlagTest, TypeNameAfterTheLastColonPicksTheType) {
  RegisterUnknownTypeFlag();
  EXPECT_EQ(InfoOf("test_prefixed_string").type, "string");
  EXPECT_EQ(SetCommandLineOption("test_prefixed_string", "y"),
            "test_prefixed_string set to y\n");
  EXPECT_EQ(FLAGS_test_prefixed_string, "y");
  // Reset by hand because this test has no FlagSaver.
  FLAGS_test_prefixed_string = "x";

  // An unknown type name: the flag exists, prints as "" and never parses.
  const CommandLineFlagInfo unknown = InfoOf("test_float");
  // An unknown type name gives an empty type and an empty printed value, and setting the flag
  // returns "", so no value of that type is ever accepted.
  EXPECT_EQ(unknown.type, "");
  EXPECT_EQ(unknown.current_value, "");
  EXPECT_EQ(unknown.description, "of no known type");
  EXPECT_EQ(SetCommandLineOption("test_float", "1.5"), "");
}

// Runs in a child, so that neither the extra flag nor its error log reaches the test process. The
// flag is still found after its registerer, here a temporary, has been destroyed.
TEST(LegacyFlagTest, RegistrationOfAnUnknownTypeIsLogged) {
  EXPECT_EXIT(
      {
        ScopedLogCapture logs;
        static char value = 0;
        static char dflt = 0;
        base::FlagRegisterer("test_late_float", "fLF::float", "", "late.cc",
                             &value, &dflt);
        std::exit(logs.Contains("Unknown flag type 'float'") &&
                          absl::FindCommandLineFlag("test_late_float") !=
                              nullptr
                      ? 0
                      : 1);
      },
      testing::ExitedWithCode(0), "");
}

// 4294967296 is 2^32, which does not fit an int32, and "-1" is refused for a uint64. The value is
// read before and after each refusal to show that nothing changed.
TEST(LegacyFlagTest, RefusedValuesSayWhatWasWrongAndChangeNothing) {
  RegisterUnknownTypeFlag();
  const struct {
    const char* flag;
    const char* value;
    const char* error;
  } cases[] = {
      {"test_legacy_bool", "maybe",
       "Illegal value 'maybe' specified for bool flag 'test_legacy_bool'"},
      {"test_legacy_int32", "12x",
       "Illegal value '12x' specified for int32 flag 'test_legacy_int32'"},
      {"test_legacy_int32", "4294967296",
       "Illegal value '4294967296' specified for int32 flag "
       "'test_legacy_int32'"},
      {"test_legacy_uint64", "-1",
       "Illegal value '-1' specified for uint64 flag 'test_legacy_uint64'"},
      {"test_legacy_double", "one",
       "Illegal value 'one' specified for double flag 'test_legacy_double'"},
      // No type word for a flag of unknown type.
      {"test_float", "1", "Illegal value '1' specified for flag 'test_float'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    std::string before;
    ASSERT_TRUE(GetCommandLineOption(c.flag, &before));
    std::string error;
    EXPECT_FALSE(ParseInto(c.flag, c.value, &error));
    EXPECT_EQ(error, c.error);
    std::string after;
    ASSERT_TRUE(GetCommandLineOption(c.flag, &after));
    EXPECT_EQ(after, before);
  }
}

// The mode numbers stand for value (0), value only while unmodified (1) and default (2); 3 is
// unknown. In "default", an untouched flag moves its default from 7 to 8 and its value with it,
// and stays default. In "default under a set value", only the default becomes 8, the value stays
// 3, and the flag no longer counts as default. An unknown mode changes nothing but still reports
// the current value 7.
TEST_F(LegacyInt32Test, SetterModes) {
  enum Setup { kUntouched, kAssignedDirectly, kSetBefore };
  const struct {
    const char* name;
    Setup setup;
    int mode;
    const char* value;
    std::string result;
    int32_t current;
    int32_t dflt;
    bool is_default;
  } cases[] = {
      {"value", kUntouched, 0, "8", "test_legacy_int32 set to 8\n", 8, 7,
       false},
      {"value over a set one", kSetBefore, 0, "8",
       "test_legacy_int32 set to 8\n", 8, 7, false},
      {"value if default", kUntouched, 1, "8", "test_legacy_int32 set to 8\n",
       8, 7, false},
      // A variable assigned in code counts as modified: nothing changes, and
      // that is a success.
      {"value if default, assigned", kAssignedDirectly, 1, "8",
       "test_legacy_int32 set to 9\n", 9, 7, false},
      {"value if default, set", kSetBefore, 1, "8",
       "test_legacy_int32 set to 3\n", 3, 7, false},
      {"default", kUntouched, 2, "8", "test_legacy_int32 set to 8\n", 8, 8,
       true},
      {"default under a set value", kSetBefore, 2, "8",
       "test_legacy_int32 set to 3\n", 3, 8, false},
      {"unknown mode", kUntouched, 3, "8", "test_legacy_int32 set to 7\n", 7, 7,
       true},
      {"refused value", kUntouched, 0, "eight", "", 7, 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      absl::FlagSaver saver;
      // A direct assignment bypasses the setter but still makes the flag count as modified for
      // mode 1.
      if (c.setup == kAssignedDirectly) FLAGS_test_legacy_int32 = 9;
      if (c.setup == kSetBefore) {
        ASSERT_EQ(SetCommandLineOption("test_legacy_int32", "3"),
                  "test_legacy_int32 set to 3\n");
      }
      EXPECT_EQ(
          SetCommandLineOptionWithMode("test_legacy_int32", c.value,
                                       static_cast<FlagSettingMode>(c.mode)),
          c.result);
      EXPECT_EQ(FLAGS_test_legacy_int32, c.current);
      EXPECT_EQ(base_legacy_flag_default_test_legacy_int32, c.dflt);
      EXPECT_EQ(InfoOf("test_legacy_int32").is_default, c.is_default);
    }
    // Only the value was restored by the inner saver, so the default is reset here before the next
    // case.
    base_legacy_flag_default_test_legacy_int32 = 7;
    EXPECT_EQ(FLAGS_test_legacy_int32, 7);
  }
  // A refused value is reported through the flag library's usage errors, which
  // do not end the process.
  testing::internal::CaptureStderr();
  // The refusal through mode 1 prints exactly one "ERROR:" line.
  EXPECT_EQ(SetCommandLineOptionWithMode("test_legacy_int32", "eight",
                                         SET_FLAG_IF_DEFAULT),
            "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: Illegal value 'eight' specified for int32 flag "
            "'test_legacy_int32'\n");
  // An unknown name and an empty name both give "".
  EXPECT_EQ(SetCommandLineOption("no_such_flag", "1"), "");
  EXPECT_EQ(SetCommandLineOption("", "1"), "");
}

// IsValidFlagValue checks both the parse and the validator without setting anything: "-3" fails
// the validator and "four" fails the parse.
TEST_F(LegacyInt32Test, ValidatorsVetEveryNewValue) {
  ASSERT_TRUE(RegisterFlagValidator(&FLAGS_test_legacy_int32, Positive));
  EXPECT_TRUE(base::FlagHasValidatorFn(
      *absl::FindCommandLineFlag("test_legacy_int32")));
  EXPECT_TRUE(InfoOf("test_legacy_int32").has_validator);

  std::string error;
  EXPECT_FALSE(ParseInto("test_legacy_int32", "-3", &error));
  EXPECT_EQ(error,
            "Failed validation of new value '-3' for flag 'test_legacy_int32'");
  EXPECT_EQ(FLAGS_test_legacy_int32, 7);
  EXPECT_FALSE(base::IsValidFlagValue("test_legacy_int32", "-3"));
  EXPECT_TRUE(base::IsValidFlagValue("test_legacy_int32", "4"));
  EXPECT_FALSE(base::IsValidFlagValue("test_legacy_int32", "four"));
  EXPECT_FALSE(base::IsValidFlagValue("no_such_flag", "4"));
  // 4 passes Positive, so the flag takes it.
  EXPECT_EQ(SetCommandLineOption("test_legacy_int32", "4"),
            "test_legacy_int32 set to 4\n");

  // The same validator again is fine; another one is refused and logged.
  EXPECT_TRUE(RegisterFlagValidator(&FLAGS_test_legacy_int32, Positive));
  testing::internal::CaptureStderr();
  // Refused because Positive is still attached. 3 is odd but positive, which is why it is still
  // valid below.
  EXPECT_FALSE(RegisterFlagValidator(&FLAGS_test_legacy_int32, Even));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("Ignoring SetValidator() for flag 'test_legacy_int32': "
                        "validate-fn already registered"));
  EXPECT_TRUE(base::IsValidFlagValue("test_legacy_int32", "3"));
  // Removing it first lets another one in.
  EXPECT_TRUE(RegisterFlagValidator(&FLAGS_test_legacy_int32, nullptr));
  EXPECT_TRUE(RegisterFlagValidator(&FLAGS_test_legacy_int32, Even));
  EXPECT_FALSE(base::IsValidFlagValue("test_legacy_int32", "3"));
  EXPECT_TRUE(RegisterFlagValidator(&FLAGS_test_legacy_int32, nullptr));
  EXPECT_FALSE(InfoOf("test_legacy_int32").has_validator);

  // Strings are validated by reference.
  ASSERT_TRUE(RegisterFlagValidator(&FLAGS_test_legacy_string, NotEmpty));
  EXPECT_FALSE(base::IsValidFlagValue("test_legacy_string", ""));
  EXPECT_TRUE(base::IsValidFlagValue("test_legacy_string", "x"));
  EXPECT_TRUE(RegisterFlagValidator(&FLAGS_test_legacy_string, nullptr));

  // The flag library's own flags have none.
  EXPECT_FALSE(base::FlagHasValidatorFn(*absl::FindCommandLineFlag("v")));
}

// The default SourceLocation argument records the call site, so the warning names this file and
// the line after the one below.
TEST(LegacyFlagTest, ValidatorForAnAddressThatIsNoFlagIsRefused) {
  static int32_t not_a_flag = 0;
  ScopedLogCapture logs;
  const int line = __LINE__ + 1;
  EXPECT_FALSE(RegisterFlagValidator(&not_a_flag, Positive));
  ASSERT_EQ(logs.entries().size(), 1u);
  EXPECT_EQ(logs.entries()[0].severity, absl::LogSeverity::kWarning);
  EXPECT_THAT(logs.texts()[0],
              testing::MatchesRegex(
                  ".*commandlineflags_test\\.cc:" + std::to_string(line) +
                  " Ignoring RegisterValidateFunction\\(\\) for flag address "
                  "0x[0-9a-f]+: no flag found at that address"));
}

// SetValidator is called directly, with the validator cast to the erased type, because
// RegisterFlagValidator has no overload for a char variable.
TEST(LegacyFlagDeathTest, ValidatorOnAFlagOfUnknownTypeIsFatal) {
  RegisterUnknownTypeFlag();
  // No value of that type ever parses, so only its default reaches the
  // validator.
  EXPECT_DEATH(
      {
        base::CommandLineV1Flag* flag =
            base::internal::FindLegacyFlagByStorage(&FLAGS_test_float);
        flag->SetValidator(
            reinterpret_cast<base::ErasedFlagValidator>(Positive));
        flag->ValidateDefaultValue();
      },
      "Flag 'test_float' of encapsulated type should not have a validator");
}

// The current variable is compared with the default variable by value at each query, so assigning
// in code is seen at once. A NaN in both variables still counts as modified.
TEST(LegacyFlagTest, VariableChangedInCodeCountsAsModified) {
  absl::FlagSaver saver;
  EXPECT_TRUE(InfoOf("test_legacy_string").is_default);
  FLAGS_test_legacy_string = "changed";
  EXPECT_FALSE(InfoOf("test_legacy_string").is_default);
  FLAGS_test_legacy_string = "hello";

  // A NaN differs even from itself.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  FLAGS_test_legacy_double = nan;
  base_legacy_flag_default_test_legacy_double = nan;
  EXPECT_FALSE(InfoOf("test_legacy_double").is_default);
  base_legacy_flag_default_test_legacy_double = 1.5;
}

// A bool flag without a value becomes true, a string flag takes the next argument "word", and the
// uint64 maximum 18446744073709551615 is accepted. Only prog and the positional argument are
// returned.
TEST(LegacyFlagTest, CommandLineTreatsThemAsFlagsOfTheirType) {
  absl::FlagSaver saver;
  const char* argv[] = {"prog",
                        "--test_legacy_bool",
                        "--test_legacy_int32=11",
                        "--test_legacy_string",
                        "word",
                        "--test_legacy_uint64=18446744073709551615",
                        "positional"};
  const std::vector<char*> rest = absl::ParseCommandLine(
      static_cast<int>(std::size(argv)), const_cast<char**>(argv));
  EXPECT_THAT(
      rest, ElementsAre(testing::StrEq("prog"), testing::StrEq("positional")));
  EXPECT_TRUE(FLAGS_test_legacy_bool);
  EXPECT_EQ(FLAGS_test_legacy_int32, 11);
  EXPECT_EQ(FLAGS_test_legacy_string, "word");
  EXPECT_EQ(FLAGS_test_legacy_uint64, std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(base::WasPresentOnCommandLine("test_legacy_int32"));
  EXPECT_FALSE(base::WasPresentOnCommandLine("test_legacy_int64"));
  EXPECT_TRUE(absl_adapters::IsFlagSpecifiedOnCommandLine(
      *absl::FindCommandLineFlag("test_legacy_int32")));

  // The "no" prefix turns a legacy bool flag off, as it does for the library's own bool flags.
  const char* negated[] = {"prog", "--notest_legacy_bool"};
  absl::ParseCommandLine(2, const_cast<char**>(negated));
  EXPECT_FALSE(FLAGS_test_legacy_bool);

  // Typed reads through the flag library see the legacy variable.
  EXPECT_EQ(
      absl::FindCommandLineFlag("test_legacy_string")->TryGet<std::string>(),
      "word");
  // A typed read must name the flag's exact type; int64_t on an int32 flag gives nothing.
  EXPECT_FALSE(absl::FindCommandLineFlag("test_legacy_int32")
                   ->TryGet<int64_t>()
                   .has_value());
}

// On restore the saver logs only the flags that changed and drops a validator that was registered
// inside its scope.
TEST_F(LegacyInt32Test, FlagSaverRestoresValuesBitsAndValidators) {
  {
    ScopedLogCapture logs;
    {
      absl::FlagSaver saver;
      ASSERT_EQ(SetCommandLineOption("test_legacy_int32", "12"),
                "test_legacy_int32 set to 12\n");
      FLAGS_test_legacy_string = "assigned";
      ASSERT_TRUE(RegisterFlagValidator(&FLAGS_test_legacy_int32, Positive));
    }
    EXPECT_TRUE(
        logs.Contains("Restore saved value of test_legacy_int32 to: 7"));
    EXPECT_TRUE(
        logs.Contains("Restore saved value of test_legacy_string to: hello"));
    EXPECT_FALSE(logs.Contains("test_legacy_int64"));  // Unchanged: silent.
  }
  EXPECT_EQ(FLAGS_test_legacy_int32, 7);
  EXPECT_EQ(FLAGS_test_legacy_string, "hello");
  EXPECT_TRUE(InfoOf("test_legacy_int32").is_default);
  // The validator set inside went with the restore.
  EXPECT_FALSE(InfoOf("test_legacy_int32").has_validator);

  // A saved value that its validator refuses (it was assigned in code, past
  // the validator) is still restored, with a warning.
  ASSERT_TRUE(RegisterFlagValidator(&FLAGS_test_legacy_int32, Positive));
  // Assigned in code, so the value gets past the Positive validator; the saver later restores it
  // with a warning.
  FLAGS_test_legacy_int32 = -1;
  {
    ScopedLogCapture logs;
    {
      absl::FlagSaver saver;
      ASSERT_EQ(SetCommandLineOption("test_legacy_int32", "5"),
                "test_legacy_int32 set to 5\n");
    }
    EXPECT_TRUE(logs.Contains(
        "Saved value -1 did not pass validation for flag test_legacy_int32"));
  }
  EXPECT_EQ(FLAGS_test_legacy_int32, -1);
  FLAGS_test_legacy_int32 = 7;
}

// The file name is normalised from __FILE__. For the library flag "v" the type is empty and the
// storage address is null, and its value and default are read through the library (0 by default, 1
// after the set).
TEST(CommandLineFlagInfoTest, DescribesLegacyAndLibraryFlags) {
  const CommandLineFlagInfo legacy = InfoOf("test_legacy_int32");
  EXPECT_EQ(legacy.name, "test_legacy_int32");
  EXPECT_EQ(legacy.type, "int32");
  EXPECT_EQ(legacy.description, "an int32");
  EXPECT_EQ(legacy.current_value, "7");
  EXPECT_EQ(legacy.default_value, "7");
  EXPECT_EQ(legacy.filename, "base/commandlineflags_test.cc");
  EXPECT_FALSE(legacy.has_validator);
  EXPECT_TRUE(legacy.is_default);
  EXPECT_EQ(legacy.storage_address, &FLAGS_test_legacy_int32);
  EXPECT_FALSE(
      base::IsAbseilFlag(*absl::FindCommandLineFlag("test_legacy_int32")));

  absl::FlagSaver saver;
  EXPECT_TRUE(base::IsAbseilFlag(*absl::FindCommandLineFlag("v")));
  EXPECT_TRUE(InfoOf("v").is_default);
  absl::SetFlag(&FLAGS_v, 1);
  const CommandLineFlagInfo library = InfoOf("v");
  EXPECT_EQ(library.type, "");
  EXPECT_EQ(library.current_value, "1");
  EXPECT_EQ(library.default_value, "0");
  EXPECT_FALSE(library.is_default);
  EXPECT_EQ(library.storage_address, nullptr);

  std::string value = "untouched";
  // A failed lookup leaves *value as it was.
  EXPECT_FALSE(GetCommandLineOption("no_such_flag", &value));
  EXPECT_FALSE(GetCommandLineOption("", &value));
  EXPECT_EQ(value, "untouched");
  CommandLineFlagInfo info;
  EXPECT_FALSE(GetCommandLineFlagInfo("no_such_flag", &info));
  // The leading newline shows that this flag's line is not the first one in the string.
  EXPECT_THAT(CommandlineFlagsIntoString(),
              HasSubstr("\n--test_legacy_int32=7\n"));
}

// GetCommandLineFlagInfoOrDie returns the description for a live flag; for an unknown name the
// process dies with the flag's name in the message.
TEST(CommandLineFlagInfoDeathTest, OrDieNamesTheMissingFlag) {
  EXPECT_EQ(GetCommandLineFlagInfoOrDie("test_legacy_bool").type, "bool");
  EXPECT_DEATH(GetCommandLineFlagInfoOrDie("no_such_flag"),
               "Flag 'no_such_flag' does not exist\\.");
}

// The caller's entry is kept and sorted along with the rest; "~" sorts after every letter and "/".
// Flags of the library itself, such as minloglevel, are listed too.
TEST(GetAllFlagsTest, SortsByFileThenNameAndKeepsWhatWasThere) {
  std::vector<CommandLineFlagInfo> flags(1);
  flags[0].name = "kept";
  flags[0].filename = "~";  // Sorts after every path.
  GetAllFlags(&flags);
  EXPECT_TRUE(std::is_sorted(
      flags.begin(), flags.end(),
      [](const CommandLineFlagInfo& a, const CommandLineFlagInfo& b) {
        return a.filename != b.filename ? a.filename < b.filename
                                        : a.name < b.name;
      }));
  EXPECT_EQ(flags.back().name, "kept");
  std::vector<std::string> order;
  bool has_library_flag = false;
  for (const CommandLineFlagInfo& flag : flags) {
    if (absl::StartsWith(flag.name, "order_test_")) order.push_back(flag.name);
    has_library_flag |= flag.name == "minloglevel";
  }
  // w.cc, then x (a proper prefix of x/y.cc) with its two flags by name.
  EXPECT_THAT(order, ElementsAre("order_test_d", "order_test_a", "order_test_b",
                                 "order_test_c"));
  EXPECT_TRUE(has_library_flag);
}

}  // namespace
