#include "absl/log/globals.h"
#include "absl/log/initialize.h"
#include "gtest/gtest.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Tests that start threads before a death test would otherwise fork a
  // multi-threaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Tests run with logging initialised, as the programs do, but with every
  // message also on stderr: ctest keeps a test's output only to show it when
  // the test fails, and then the INFO lines around the failure are the context
  // one needs. Tests that check lines use a capture sink
  // (testing/log_capture.h), never stderr.
  absl::InitializeLog();
  absl::SetStderrThreshold(absl::LogSeverityAtLeast::kInfo);
  return RUN_ALL_TESTS();
}
