#ifndef IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARN_TEST_UTIL_H_
#define IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARN_TEST_UTIL_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnPacketForwarder.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/network_extension/packet.h"
#include "platform/network_extension/udp_session.h"
#include "testing/log_capture.h"

namespace privacy::tundra::testing {

// A safety net against hung tests, never a timing check.
inline constexpr absl::Duration kTestWait = absl::Seconds(30);

// A fresh virtual clock that lives until the process ends: work that a test
// left running (a batch still waiting for its sealing tasks, say) may wait on
// it after the test's own objects are gone.
platform::VirtualClock& NewTestClock();

// Records a forwarder's reports as text ("Connected", "Failed <status>",
// "PermanentFailure <status>", "BetterPath"), with the upgraded sessions.
class RecordingForwarderReceiver : public PacketForwarderNotificationInterface {
 public:
  void PacketForwarderFailed(const absl::Status& status) override;
  void PacketForwarderPermanentFailure(const absl::Status& status) override;
  void PacketForwarderConnected() override;
  void PacketForwarderHasBetterPath(
      std::shared_ptr<platform::UDPSession> session) override;

  std::vector<std::string> events() const;
  std::vector<std::shared_ptr<platform::UDPSession>> upgraded_sessions() const;
  bool WaitForEvents(size_t count, absl::Duration limit = kTestWait) const;

 private:
  void Add(std::string event);
  mutable base::Mutex mu_;
  mutable base::CondVar changed_;
  std::vector<std::string> events_ ABSL_GUARDED_BY(mu_);
  std::vector<std::shared_ptr<platform::UDPSession>> upgraded_
      ABSL_GUARDED_BY(mu_);
};

// Returns once every callback that `session` had queued on its own thread
// (write completions, read-handler calls) has run.
void FlushSession(platform::UDPSession& session);

// Polls `condition` until it holds; false when `limit` of real time passed
// first. For counters that a platform callback updates after the event a test
// can wait for.
bool Eventually(const std::function<bool()>& condition,
                absl::Duration limit = kTestWait);

// Blocks until `logs` holds at least `count` lines containing `text`.
bool WaitForLogCount(const vt_testing::ScopedLogCapture& logs,
                     absl::string_view text, int count,
                     absl::Duration limit = kTestWait);

// The index among `logs` of the `occurrence`-th (from 1) line containing
// `text`; -1 when there is none.
int IndexOfLog(const vt_testing::ScopedLogCapture& logs, absl::string_view text,
               int occurrence = 1);

// Platform packets of the given IP bytes, each with the family of its version.
std::vector<platform::Packet> PlatformPackets(
    const std::vector<std::string>& packets);

}  // namespace privacy::tundra::testing

#endif  // IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARN_TEST_UTIL_H_
