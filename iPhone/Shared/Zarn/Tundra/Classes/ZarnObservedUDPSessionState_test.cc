// The state of a UDP session as its observer records it, which the forwarder
// and the UDP-session pipe wait on.

#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnObservedUDPSessionState.h"

#include <cstdint>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/zarn_test_util.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/network_extension/udp_session.h"

namespace privacy::tundra {
namespace {

using ::platform::UDPSessionState;

constexpr int64_t Number(UDPSessionState state) {
  return static_cast<int64_t>(state);
}

// The owners read the session's state once their observer is registered. A
// session that turns ready while that read is on its way tells the observer;
// recording the older "preparing" read over that change would keep a wait for
// ready waiting until its time-out.
TEST(ZarnObservedUDPSessionStateTest,
     TheInitialReadNeverHidesAnObservedChange) {
  platform::VirtualClock& clock = testing::NewTestClock();
  // A zero time-out asks only what is recorded now.
  const absl::Duration now = absl::ZeroDuration();

  ZarnObservedUDPSessionState raced;
  raced.SetInitial([&] {
    raced.Set(Number(UDPSessionState::kReady));
    return Number(UDPSessionState::kPreparing);
  });
  EXPECT_EQ(raced.WaitFor(ZarnUDPSessionWaitGoal::kReady, &raced, clock, now),
            absl::OkStatus());

  // Without a change meanwhile, the read is what counts.
  ZarnObservedUDPSessionState quiet;
  quiet.Set(Number(UDPSessionState::kPreparing));
  quiet.SetInitial([] { return Number(UDPSessionState::kFailed); });
  EXPECT_EQ(quiet.WaitFor(ZarnUDPSessionWaitGoal::kReady, &quiet, clock, now),
            absl::InternalError("NWUDPSession is failed"));
}

}  // namespace
}  // namespace privacy::tundra
