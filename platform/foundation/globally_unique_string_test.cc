/*
 * Makes 1000 strings. It checks that each has no '.' or '/', that each holds "-<pid>-", and that
 * none repeats within the run.
 */
#include "platform/foundation/globally_unique_string.h"

#include <unistd.h>

#include <set>
#include <string>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(GloballyUniqueStringTest, UniqueAndWithoutADot) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string s = GloballyUniqueString();
    EXPECT_EQ(s.find('.'), std::string::npos) << s;
    EXPECT_EQ(s.find('/'), std::string::npos) << s;
    EXPECT_NE(s.find(absl::StrCat("-", ::getpid(), "-")), std::string::npos);
    EXPECT_TRUE(seen.insert(s).second) << s;
  }
}

}  // namespace
}  // namespace platform
