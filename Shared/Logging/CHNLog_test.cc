#include "Shared/Logging/CHNLog.h"

#include <memory>
#include <thread>
#include <vector>

#include "Shared/Logging/VSPLogMultiplexer.h"
#include "gtest/gtest.h"

namespace {

// The performance library's level filters among the shared multiplexer's
// global filters, in order.
std::vector<VSPLogLevel> InstalledLevels() {
  std::vector<VSPLogLevel> levels;
  auto filters = VSPLogMultiplexer::sharedInstance()->filters();
  if (filters == nullptr) return levels;
  for (const auto& filter : *filters) {
    if (const auto* chn = dynamic_cast<const CHNLogFilter*>(filter.get()))
      levels.push_back(chn->allowedLogLevel());
  }
  return levels;
}

// One test: the one-time set-up happens once per process.
TEST(CHNLogTest, LevelFiltersFromSetUpThroughLevelChanges) {
  CHNLogInitialize();
  CHNLogInitialize();
  EXPECT_EQ(InstalledLevels(), std::vector<VSPLogLevel>{3});

  EXPECT_EQ(CHNLogFilterForLevel(0)->allowedLogLevel(), 1u);
  EXPECT_EQ(CHNLogFilterForLevel(0), CHNLogFilterForLevel(1));
  EXPECT_EQ(CHNLogFilterForLevel(2)->allowedLogLevel(), 2u);
  EXPECT_EQ(CHNLogFilterForLevel(4)->allowedLogLevel(), 4u);
  EXPECT_EQ(CHNLogFilterForLevel(5), nullptr);

  CHNLogSetGlobalFilterLevel(0);
  EXPECT_EQ(InstalledLevels(), std::vector<VSPLogLevel>{1});
  CHNSetLogLevel(4);
  CHNSetLogLevel(4);
  EXPECT_EQ(InstalledLevels(), std::vector<VSPLogLevel>{4});
  CHNLogSetGlobalFilterLevel(7);
  EXPECT_EQ(InstalledLevels(), std::vector<VSPLogLevel>{});

  // Concurrent changes leave exactly one level filter.
  std::vector<std::thread> threads;
  for (VSPLogLevel level = 1; level <= 4; ++level) {
    threads.emplace_back([level] {
      for (int i = 0; i < 50; ++i) CHNLogSetGlobalFilterLevel(level);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(InstalledLevels().size(), 1u);
  // Which of them changed the level last is the scheduler's choice; the
  // set-up's level goes back, so that a later run in this process (a repeat)
  // finds the multiplexer as the one-time set-up left it.
  CHNLogSetGlobalFilterLevel(VSPLogLevelError);
}

}  // namespace
