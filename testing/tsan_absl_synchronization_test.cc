// Patterns that the ThreadSanitizer build must accept without a report: each
// hands data from one thread to another through abseil's synchronisation or
// absl::Status alone. They pass trivially in other builds.

#include <string>
#include <thread>

#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"

namespace {

TEST(TsanAbslSynchronizationTest, MutexAndCondVarOrderAccesses) {
  absl::Mutex mutex;
  absl::CondVar ready;
  int value = 0;  // Guarded by mutex.
  bool published = false;
  std::thread writer([&] {
    absl::MutexLock lock(&mutex);
    value = 42;
    published = true;
    ready.Signal();
  });
  {
    absl::MutexLock lock(&mutex);
    while (!published) ready.Wait(&mutex);
    EXPECT_EQ(value, 42);
  }
  writer.join();
}

TEST(TsanAbslSynchronizationTest, NotificationOrdersAccesses) {
  std::string message;
  absl::Notification done;
  std::thread writer([&] {
    message = "written";
    done.Notify();
  });
  done.WaitForNotification();
  EXPECT_EQ(message, "written");
  writer.join();
}

TEST(TsanAbslSynchronizationTest, StatusRecordDiesOnAnotherThread) {
  for (int round = 0; round < 50; ++round) {
    absl::Status status = absl::InternalError("shared record");
    status.SetPayload("detail", absl::Cord("payload"));
    absl::Status copy = status;
    std::thread other([moved = std::move(copy)]() mutable {
      EXPECT_EQ(moved.message(), "shared record");
      moved = absl::OkStatus();  // May drop the last reference.
    });
    EXPECT_TRUE(status.GetPayload("detail").has_value());
    status = absl::OkStatus();  // Or this one does.
    other.join();
  }
}

// Each timed wait returns holding its lock once, so after the unlock that
// follows the thread holds nothing and the lock it takes next is ordered after
// nothing. Were the waited lock still counted as held, the reverse order taken
// on the second thread would close a cycle, reported as a potential deadlock.
TEST(TsanAbslSynchronizationTest, TimedWaitsLeaveNothingHeldAfterTheUnlock) {
  absl::Mutex waited;
  absl::Mutex other;
  bool ready = true;  // Guarded by waited.
  const absl::Condition is_ready(&ready);
  const absl::Duration timeout = absl::Seconds(30);
  absl::CondVar never_signalled;
  absl::Notification pending;

  EXPECT_TRUE(waited.LockWhenWithTimeout(is_ready, timeout));
  waited.Unlock();
  waited.Lock();
  EXPECT_TRUE(waited.AwaitWithTimeout(is_ready, timeout));
  waited.Unlock();
  waited.Lock();
  EXPECT_TRUE(never_signalled.WaitWithTimeout(&waited, absl::ZeroDuration()));
  waited.Unlock();
  EXPECT_FALSE(pending.WaitForNotificationWithTimeout(absl::ZeroDuration()));
  other.Lock();
  other.Unlock();

  std::thread reverse([&] {
    absl::MutexLock outer(&other);
    absl::MutexLock inner(&waited);
    pending.Notify();  // Takes the notification's own lock under both.
  });
  reverse.join();
}

}  // namespace
