#include "platform/network_extension/loop_checker.h"

#include <future>
#include <memory>

#include "gtest/gtest.h"
#include "platform/network_extension/poll_loop.h"

namespace platform {
namespace {

// Runs `check` as a task of `loop` and waits for it to end.
template <typename Check>
void RunOn(PollLoop& loop, Check check) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  loop.Post([check, done] {
    check();
    done->set_value();
  });
  ended.wait();
}

// The loop's own thread passes, to the end of a task that released the loop;
// any other thread ends a checking build, named by its loop if it has one.
TEST(LoopCheckerDeathTest, FailsOffTheLoopThreadInCheckingBuilds) {
  if constexpr (!LoopChecker::kChecksAtRunTime) {
    GTEST_SKIP() << "built with NDEBUG: LoopChecker checks nothing at run time";
  }
  auto released = std::make_unique<PollLoop>("test.released");
  const auto on_released = std::make_shared<const LoopChecker>(*released);
  RunOn(*released, [&released, on_released] {
    on_released->AssertOnLoop();
    released.reset();
    on_released->AssertOnLoop();
  });
  EXPECT_EQ(released, nullptr);

  PollLoop own("test.own");
  PollLoop other("test.other");
  const LoopChecker on_own(own);
  EXPECT_DEATH(on_own.AssertOnLoop(),
               "platform/network_extension: state of poll loop \"test.own\" "
               "touched outside any poll loop");
  EXPECT_DEATH(RunOn(other, [&on_own] { on_own.AssertOnLoop(); }),
               "state of poll loop \"test.own\" touched on poll loop "
               "\"test.other\"");
  // A loop of the same name is another loop.
  PollLoop namesake("test.own");
  EXPECT_DEATH(RunOn(namesake, [&on_own] { on_own.AssertOnLoop(); }),
               "state of poll loop \"test.own\" touched on poll loop "
               "\"test.own\"");
}

}  // namespace
}  // namespace platform
