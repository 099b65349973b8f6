/*
 * Shared test helpers: virtual clocks kept for the whole process, and a forwarder listener that
 * stores its reports as text under a lock and wakes waiters on each one. There is also a way to
 * drain a UDP session's queued callbacks, real-time polling over conditions and captured logs, and
 * conversion of raw IP bytes into platform packets. Every wait takes a real-time limit and either
 * reports false or simply returns when the limit passes.
 */
#include "iPhone/Shared/Zarn/Tundra/Classes/zarn_test_util.h"

#include <thread>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "platform/foundation/data.h"

namespace privacy::tundra::testing {

namespace {

// Every clock NewTestClock made.
struct TestClocks {
  base::Mutex mu;
  std::vector<std::unique_ptr<platform::VirtualClock>> clocks
      ABSL_GUARDED_BY(mu);
};

}  // namespace

platform::VirtualClock& NewTestClock() {
  // The registry is heap-allocated and never freed, so the clocks survive static destruction. Each
  // clock is its own allocation, so references handed out earlier stay valid when the vector
  // grows.
  static TestClocks* const made = new TestClocks;
  base::MutexLock lock(made->mu);
  made->clocks.push_back(std::make_unique<platform::VirtualClock>());
  return *made->clocks.back();
}

void RecordingForwarderReceiver::PacketForwarderFailed(
    const absl::Status& status) {
  Add(absl::StrCat("Failed ", status.ToString()));
}

void RecordingForwarderReceiver::PacketForwarderPermanentFailure(
    const absl::Status& status) {
  Add(absl::StrCat("PermanentFailure ", status.ToString()));
}

void RecordingForwarderReceiver::PacketForwarderConnected() {
  Add("Connected");
}

void RecordingForwarderReceiver::PacketForwarderHasBetterPath(
    std::shared_ptr<platform::UDPSession> session) {
  {
    base::MutexLock lock(mu_);
    // The session is stored before the event is added, so a waiter woken by "BetterPath" already
    // finds it in upgraded_sessions.
    upgraded_.push_back(std::move(session));
  }
  Add("BetterPath");
}

void RecordingForwarderReceiver::Add(std::string event) {
  {
    base::MutexLock lock(mu_);
    events_.push_back(std::move(event));
  }
  // Signalled after the lock is released; every event wakes all waiters, and each rechecks its own
  // count.
  changed_.SignalAll();
}

std::vector<std::string> RecordingForwarderReceiver::events() const {
  base::MutexLock lock(mu_);
  return events_;
}

std::vector<std::shared_ptr<platform::UDPSession>>
RecordingForwarderReceiver::upgraded_sessions() const {
  base::MutexLock lock(mu_);
  return upgraded_;
}

bool RecordingForwarderReceiver::WaitForEvents(size_t count,
                                               absl::Duration limit) const {
  base::MutexLock lock(mu_);
  return changed_.WaitFor(mu_, limit, [&] {
    mu_.AssertHeld();
    return events_.size() >= count;
  });
}

void FlushSession(platform::UDPSession& session) {
  // A write completion is queued behind everything the session's thread has
  // queued so far; an empty batch sends nothing, ready or not.
  struct Done {
    base::Mutex mu;
    base::CondVar cv;
    bool done ABSL_GUARDED_BY(mu) = false;
  };
  // The state is shared with the callback, so a completion that arrives after the wait gave up
  // still writes to live memory.
  auto done = std::make_shared<Done>();
  session.WriteMultipleDatagrams({}, [done](platform::ErrorPtr) {
    {
      base::MutexLock lock(done->mu);
      done->done = true;
    }
    done->cv.SignalAll();
  });
  base::MutexLock lock(done->mu);
  // Gives up silently after kTestWait.
  done->cv.WaitFor(done->mu, kTestWait, [&] {
    done->mu.AssertHeld();
    return done->done;
  });
}

bool Eventually(const std::function<bool()>& condition, absl::Duration limit) {
  const absl::Time deadline = absl::Now() + limit;
  // The condition is checked before the deadline, so it is called at least once even with a zero
  // limit, and a true result wins even past the limit.
  while (!condition()) {
    if (absl::Now() > deadline) return false;
    absl::SleepFor(absl::Milliseconds(1));  // polling, not a time-out
  }
  return true;
}

bool WaitForLogCount(const vt_testing::ScopedLogCapture& logs,
                     absl::string_view text, int count, absl::Duration limit) {
  return Eventually([&] { return logs.Count(text) >= count; }, limit);
}

int IndexOfLog(const vt_testing::ScopedLogCapture& logs, absl::string_view text,
               int occurrence) {
  const std::vector<std::string> texts = logs.texts();
  for (size_t i = 0; i < texts.size(); ++i) {
    // occurrence counts down only on matches. With occurrence 2 and matches at indexes 3 and 7, 7
    // is returned. An occurrence of 0 or less never reaches zero, so it gives -1.
    if (absl::StrContains(texts[i], text) && --occurrence == 0)
      return static_cast<int>(i);
  }
  return -1;
}

std::vector<platform::Packet> PlatformPackets(
    const std::vector<std::string>& packets) {
  std::vector<platform::Packet> result;
  for (const std::string& packet : packets) {
    // The bytes are copied, and the family is derived from the copied data.
    platform::Data data = platform::Data::Copy(packet);
    const uint8_t family = platform::ProtocolFamilyOfIpPacket(data);
    result.emplace_back(std::move(data), family);
  }
  return result;
}

}  // namespace privacy::tundra::testing
