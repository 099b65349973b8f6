// The build stamp: what the accessors give, the rules they read the stamp by,
// and that the stamp depends on the source tree alone.

#include "base/build_data.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "base/build_data_stamp.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/file_contents.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

namespace rules = ::base::build_data_internal;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the stamp generator the build runs, writing to `output`.
void GenerateStamp(const std::string& output) {
  // Runs CMake in script mode with the same arguments file the build uses. SOURCE_DATE_EPOCH is
  // removed from the child's environment, so the time comes from the source tree.
  const vt_testing::ProgramResult result = vt_testing::RunProgram(
      {CMAKE_COMMAND, std::string("-DARGS_FILE=") + STAMP_ARGS_FILE,
       "-DOUTPUT=" + output, "-P", STAMP_SCRIPT},
      {{"SOURCE_DATE_EPOCH", std::nullopt}});
  // An ASSERT inside a void helper returns only from the helper; the calling test keeps running
  // after a failure here.
  ASSERT_EQ(result.exit_code, 0) << result.err;
}

TEST(BuildDataTest, AccessorsDescribeThisBuild) {
  for (const absl::string_view text :
       {BuildData::BuildInfo(), BuildData::BuildTool(), BuildData::BuildId(),
        BuildData::BuildDir(), BuildData::BuildHost(), BuildData::BuildTarget(),
        BuildData::Timestamp(), BuildData::TargetName(),
        BuildData::TargetPlatform(), BuildData::FdoType(), BuildData::LtoType(),
        BuildData::PropellerType(), BuildData::BuildDepotPath(),
        BuildData::ClientStatusAsString()}) {
    EXPECT_THAT(text, Not(IsEmpty()));
  }
  // The pattern checks a version-5 UUID: a 5 in the version position and 8, 9, a or b in the
  // variant position.
  EXPECT_THAT(
      std::string(BuildData::BuildId()),
      MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                   "[0-9a-f]{12}"));
  // The timestamp text has to be exactly the UTC formatting of TimestampAsInt followed by the same
  // number in parentheses, so the two fields cannot drift apart.
  EXPECT_EQ(BuildData::Timestamp(),
            absl::StrCat("Built on ",
                         absl::FormatTime(
                             "%Y-%m-%d %H:%M:%S UTC",
                             absl::FromUnixSeconds(BuildData::TimestampAsInt()),
                             absl::UTCTimeZone()),
                         " (", BuildData::TimestampAsInt(), ")"));
  EXPECT_FALSE(BuildData::BuildDebugMode());
  EXPECT_FALSE(BuildData::IsVerifiable());
  EXPECT_FALSE(BuildData::IsCoverageEnabled());
  // No absolute path: a clone elsewhere builds the same stamp.
  EXPECT_THAT(std::string(BuildData::BuildInfo()), Not(HasSubstr(":/")));
  EXPECT_FALSE(absl::StartsWith(BuildData::BuildDir(), "/"));
  // Checked only when the changelist is positive, since a build outside a git checkout stamps a
  // non-positive value that the accessor turns into -1.
  if (BuildData::ChangelistAsInt() > 0) {  // Built from a git checkout.
    EXPECT_EQ(BuildData::Changelist(),
              std::to_string(BuildData::ChangelistAsInt()));
    // The version text and the banner put their own words in front.
    EXPECT_THAT(std::string(BuildData::ClientInfo()),
                StartsWith(absl::StrCat("change ", BuildData::Changelist(),
                                        " (commit ")));
    EXPECT_NE(BuildData::ClientStatus(),
              BuildData::ClientStatusValue::kUnknown);
  }
}

// The stamp is generated twice, one after the other, and the two files must match byte for byte.
// Any wall-clock or random content in the stamp would make them differ.
TEST(BuildDataTest, TwoBuildsOfOneTreeCarryTheSameStamp) {
  const vt_testing::ScopedTempDir dir;
  const std::string first = dir.Child("stamp_a.cc");
  const std::string second = dir.Child("stamp_b.cc");
  GenerateStamp(first);
  GenerateStamp(second);  // Later, as a second build of the tree would be.
  const std::string stamp = vt_testing::ReadFile(first);
  EXPECT_EQ(vt_testing::ReadFile(second), stamp);
  // The time is the last commit's, not the clock's.
  const vt_testing::ProgramResult head = vt_testing::RunProgram(
      {"/usr/bin/env", "git", "-C", SOURCE_DIR, "log", "-1", "--format=%ct"},
      {{"SOURCE_DATE_EPOCH", std::nullopt}});
  // Without git there is no commit time to compare against, so the remaining check is skipped
  // instead of failed.
  if (head.exit_code != 0) GTEST_SKIP() << "not a git checkout: " << head.err;
  EXPECT_THAT(
      stamp, HasSubstr(absl::StrCat(
                 "/*timestamp=*/", absl::StripAsciiWhitespace(head.out), ",")));
}

// Sets SOURCE_DATE_EPOCH to a fixed value. The test checks both that value's formatted "Built on"
// text and the raw number.
TEST(BuildDataTest, SourceDateEpochSetsTheTime) {
  const vt_testing::ScopedTempDir dir;
  const std::string output = dir.Child("stamp_epoch.cc");
  const vt_testing::ProgramResult result = vt_testing::RunProgram(
      {CMAKE_COMMAND, std::string("-DARGS_FILE=") + STAMP_ARGS_FILE,
       "-DOUTPUT=" + output, "-P", STAMP_SCRIPT},
      {{"SOURCE_DATE_EPOCH", "951786123"}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string stamp = vt_testing::ReadFile(output);
  EXPECT_THAT(stamp,
              HasSubstr("\"Built on 2000-02-29 01:02:03 UTC (951786123)\""));
  EXPECT_THAT(stamp, HasSubstr("/*timestamp=*/951786123,"));
}

// These cases cover both sentinels (-1 and 0), a value below them (-7), and an ordinary positive
// number.
TEST(BuildDataRulesTest, NumbersAndTheirTexts) {
  EXPECT_EQ(rules::NumberText(-1, "-1"), "");
  EXPECT_EQ(rules::NumberText(0, "0"), "<unknown>");
  EXPECT_EQ(rules::NumberText(123, "123"), "123");
  EXPECT_EQ(rules::PositiveOrMinusOne(0), -1);
  EXPECT_EQ(rules::PositiveOrMinusOne(-1), -1);
  EXPECT_EQ(rules::PositiveOrMinusOne(-7), -1);
  EXPECT_EQ(rules::PositiveOrMinusOne(42), 42);
}

// Includes stamp values other than 0 and 1 (5 and -1), to show that every unexpected value maps to
// the unknown status and its word.
TEST(BuildDataRulesTest, ClientStatus) {
  const struct {
    int32_t stamp;
    int status;
    const char* text;
  } cases[] = {{1, 0, "mint"},
               {0, 1, "modified"},
               {5, 2, "unknown"},
               {-1, 2, "unknown"}};
  for (const auto& c : cases) {
    EXPECT_EQ(rules::ClientStatusOf(c.stamp), c.status) << c.stamp;
    EXPECT_EQ(rules::ClientStatusText(c.stamp), c.text) << c.stamp;
  }
}

}  // namespace
