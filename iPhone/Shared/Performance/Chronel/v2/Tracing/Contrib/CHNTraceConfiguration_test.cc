/*
 * Tests the configuration builder, which fills defaults lazily and marks a field present once it
 * is read. Also tests equality and hashing of rebuilt configurations, NaN handling in equality,
 * and the description text. The last test checks that the trace context manager lookups return
 * null when no manager is bound.
 */
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNTraceConfiguration.h"

#include <cmath>
#include <limits>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNTraceContextManager.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

TEST(CHNTraceConfigurationTest, BuilderDefaultsAreMarkedPresentOnFirstRead) {
  auto builder = CHNTraceConfigurationBuilder::builder();
  // The present flags stay false until something reads the field. Reading timeout marks only
  // timeout, as the next lines check.
  EXPECT_FALSE(builder->vgn__timeout_hazzer());
  EXPECT_FALSE(builder->vgn__maxEntities_hazzer());
  EXPECT_EQ(builder->timeout(), 60.0);
  EXPECT_TRUE(builder->vgn__timeout_hazzer());
  EXPECT_FALSE(builder->vgn__maxEntities_hazzer());
  const auto built = builder->build();
  // build reads every field, so maxEntities now counts as present too.
  EXPECT_TRUE(builder->vgn__maxEntities_hazzer());
  EXPECT_EQ(built->timeout(), 60.0);
  EXPECT_EQ(built->maxEntities(), 2000u);
  EXPECT_EQ(built->traceSamplingRate(), 0.0);
  EXPECT_FALSE(built->captureCPUTimeForTraceContextRoots());
  EXPECT_FALSE(built->benchmarkingMode());
  EXPECT_FALSE(built->enableSignposts());

  // Values set before the first read are kept, out-of-range ones included.
  auto custom = CHNTraceConfigurationBuilder::builder();
  custom->setTimeout(-1);
  custom->setMaxEntities(0);
  EXPECT_EQ(custom->build()->timeout(), -1);
  EXPECT_EQ(custom->build()->maxEntities(), 0u);
}

TEST(CHNTraceConfigurationTest, RebuildingFromAConfigurationGivesAnEqualOne) {
  const CHNTraceConfiguration original(12.5, 7, 0.25, true, false, true);
  auto builder =
      CHNTraceConfigurationBuilder::builderFromExistingObject(original);
  // A builder made from an existing configuration has every field present from the start.
  EXPECT_TRUE(builder->vgn__timeout_hazzer());
  EXPECT_TRUE(builder->vgn__maxEntities_hazzer());
  const auto rebuilt = builder->build();
  EXPECT_TRUE(rebuilt->isEqual(&original));
  EXPECT_EQ(rebuilt->hash(), original.hash());

  struct Case {
    const char* what;
    CHNTraceConfiguration other;
  };
  // Each case differs from `original` in exactly the one field it names, so every case must
  // compare unequal.
  const Case cases[] = {
      {"timeout", {13, 7, 0.25, true, false, true}},
      {"entities", {12.5, 8, 0.25, true, false, true}},
      {"sampling", {12.5, 7, 0.5, true, false, true}},
      {"cpu time", {12.5, 7, 0.25, false, false, true}},
      {"benchmarking", {12.5, 7, 0.25, true, true, true}},
      {"signposts", {12.5, 7, 0.25, true, false, false}},
  };
  for (const Case& c : cases) {
    // Labels a failure with the field that was changed.
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.other.isEqual(&original));
  }
}

TEST(CHNTraceConfigurationTest, NaNIsEqualToNothingButTheSameObject) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CHNTraceConfiguration a(nan, 1, 0, false, false, false);
  const CHNTraceConfiguration b(nan, 1, 0, false, false, false);
  EXPECT_TRUE(a.isEqual(&a));
  // NaN never equals NaN, so two configurations with NaN timeouts differ. `a` equals itself only
  // because the same object is passed.
  EXPECT_FALSE(a.isEqual(&b));
  const CHNTraceConfiguration c(1, 1, nan, false, false, false);
  // A NaN sampling rate makes `c` unequal, even though its timeout of 1 is an ordinary number.
  EXPECT_FALSE(c.isEqual(&a));
}

TEST(CHNTraceConfigurationTest, DescriptionIndentsEachSetting) {
  const auto configuration = CHNTraceConfigurationBuilder::builder()->build();
  const std::string text = configuration->description();
  // The object address varies between runs, so it is matched as any lower-case hex. Each setting
  // sits on its own tab-indented line, and booleans print as NO.
  EXPECT_THAT(text,
              MatchesRegex("<CHNTraceConfiguration: 0x[0-9a-f]+>: "
                           "\\(\n\ttimeout=60,\n\tmaxEntities=2000,\n\t"
                           "traceSamplingRate=0,\n\t"
                           "captureCPUTimeForTraceContextRoots=NO,\n\t"
                           "benchmarkingMode=NO,\n\tenableSignposts=NO\n\\)"));
}

TEST(CHNTraceContextManagerLookupTest, NothingIsBoundInThisProgram) {
  // This test program binds no private manager, so both lookups give null and the check below is
  // false.
  EXPECT_EQ(CHNGetTraceContextManagerPrivate(), nullptr);
  EXPECT_EQ(CHNGetTraceContextManager(), nullptr);
  EXPECT_FALSE(HasCHNTraceContextManagerPrivate());
}

}  // namespace
