/*
 * Checks the footprint parser on fixed status texts, covering sums, missing fields, bad units and
 * values, and overflow. Also checks that the live query succeeds for this process and fails only
 * while a ScopedTaskFootprintFailure lives.
 */
#include "platform/system/memory_footprint.h"

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(MemoryFootprintTest, ParsesProcStatusFields) {
  struct Case {
    std::string text;
    absl::StatusCode code;
    uint64_t bytes;
  };
  // The first case yields (100+20+3)×1024 = 125952 bytes; VmRSS and RssFile do not count. Text
  // without RssAnon is NotFound. A non-numeric value, a missing kB unit, or a number beyond 64
  // bits is DataLoss.
  const std::vector<Case> cases = {
      {"Name:\tx\nVmRSS:\t  900 kB\nRssAnon:\t  100 kB\nRssFile:\t 800 kB\n"
       "RssShmem:\t   20 kB\nVmSwap:\t    3 kB\n",
       absl::StatusCode::kOk, (100 + 20 + 3) * 1024},
      // Clean file-backed pages do not count, missing optional fields are 0.
      {"RssFile:\t 800 kB\nRssAnon:\t 7 kB\n", absl::StatusCode::kOk, 7 * 1024},
      {"VmRSS:\t 900 kB\n", absl::StatusCode::kNotFound, 0},
      {"RssAnon:\t lots kB\n", absl::StatusCode::kDataLoss, 0},
      {"RssAnon:\t 12\n", absl::StatusCode::kDataLoss, 0},
      {"RssAnon:\t 99999999999999999999 kB\n", absl::StatusCode::kDataLoss, 0},
      {"", absl::StatusCode::kNotFound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    absl::StatusOr<uint64_t> bytes = PhysicalFootprintFromProcStatus(c.text);
    EXPECT_EQ(bytes.status().code(), c.code);
    if (bytes.ok()) {
      EXPECT_EQ(*bytes, c.bytes);
    }
  }
}

TEST(MemoryFootprintTest, ThisProcessHasAFootprintUnlessTheQueryIsMadeToFail) {
  absl::StatusOr<uint64_t> bytes = TaskPhysicalFootprint();
  ASSERT_TRUE(bytes.ok()) << bytes.status();
  EXPECT_GT(*bytes, 0u);
  {
    ScopedTaskFootprintFailure failure;
    EXPECT_FALSE(TaskPhysicalFootprint().ok());
  }
  // Once the failure scope ends, the counter is back at zero and the real file is read again.
  EXPECT_TRUE(TaskPhysicalFootprint().ok());
}

}  // namespace
}  // namespace platform
