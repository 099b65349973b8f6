/*
 * Checks that the real identifier is 36 characters without a line end and stays the same across
 * calls. It also checks that nested scoped answers override it and unwind in order.
 */
#include "platform/system/boot_session.h"

#include <cerrno>
#include <string>

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(BootSessionTest, ReadsTheKernelsBootIdOrTheTestsAnswer) {
  std::string real;
  ASSERT_EQ(BootSessionUUID(&real), 0);
  EXPECT_EQ(real.size(), 36u);
  EXPECT_EQ(real.find('\n'), std::string::npos);
  std::string again;
  ASSERT_EQ(BootSessionUUID(&again), 0);
  EXPECT_EQ(again, real);
  {
    ScopedBootSessionUUID test("11111111-2222-3333-4444-555555555555");
    std::string uuid;
    ASSERT_EQ(BootSessionUUID(&uuid), 0);
    EXPECT_EQ(uuid, "11111111-2222-3333-4444-555555555555");
    {
      auto failing = ScopedBootSessionUUID::Failing(ENOENT);
      EXPECT_EQ(BootSessionUUID(&uuid), ENOENT);
    }
    ASSERT_EQ(BootSessionUUID(&uuid), 0);
    EXPECT_EQ(uuid, "11111111-2222-3333-4444-555555555555");
  }
  // Once every scope has ended, the kernel's value comes back unchanged.
  std::string after;
  ASSERT_EQ(BootSessionUUID(&after), 0);
  EXPECT_EQ(after, real);
}

}  // namespace
}  // namespace platform
