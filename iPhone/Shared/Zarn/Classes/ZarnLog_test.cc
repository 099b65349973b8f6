/*
 * Captures log output to check that ZarnLog writes one info line per call, formats %p and %@ with
 * objects, values and statuses, keeps UTF-8 text intact, and reports the same fixed source
 * location for every caller.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"

#include <memory>
#include <string>

#include "absl/status/status.h"
#include "gtest/gtest.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"
#include "testing/log_capture.h"

namespace {

class Session final : public platform::Object {
 public:
  absl::string_view class_name() const override { return "Session"; }
  // This text is what %@ prints for the session.
  std::string description() const override { return "<Session ready>"; }
};

TEST(ZarnLogTest, WritesOneInfoLineFromItsOwnFixedLocation) {
  vt_testing::ScopedLogCapture logs;
  Session session;
  ZarnLog("[%p] %@ changed to %@ for session %@", &session,
          std::string("state"), platform::Value(3), &session);
  const std::vector<vt_testing::CapturedLog> entries = logs.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].severity, absl::LogSeverity::kInfo);
  // AddressText builds the expectation, so the test holds however %p renders the pointer.
  EXPECT_EQ(entries[0].text,
            "[" + platform::AddressText(&session) +
                "] state changed to 3 for session <Session ready>");
  EXPECT_EQ(entries[0].source_basename, "ZarnLog");
  EXPECT_EQ(entries[0].source_line, 25);
  EXPECT_NE(entries[0].text_with_prefix.find("ZarnLog:25] "),
            std::string::npos);
}

TEST(ZarnLogTest, EveryCallerGetsTheSameLocation) {
  vt_testing::ScopedLogCapture logs;
  ZarnLog("first");
  ZarnLog("error updating the tunnel network settings: %@",
          absl::DeadlineExceededError("late"));
  const std::vector<vt_testing::CapturedLog> entries = logs.entries();
  ASSERT_EQ(entries.size(), 2u);
  // Two calls from different lines share one source line, which AtLocation guarantees.
  EXPECT_EQ(entries[0].source_line, entries[1].source_line);
  EXPECT_EQ(
      entries[1].text,
      "error updating the tunnel network settings: DEADLINE_EXCEEDED: late");
}

TEST(ZarnLogTest, NonAsciiTextIsLoggedAsUtf8) {
  vt_testing::ScopedLogCapture logs;
  // Both %@ with a std::string and %s with a C string must pass their bytes through unaltered.
  ZarnLog("Grüße aus %@ — %s ✓", std::string("Zürich"), "naïve");
  ASSERT_EQ(logs.texts().size(), 1u);
  EXPECT_EQ(logs.texts()[0], "Grüße aus Zürich — naïve ✓");
}

}  // namespace
