// Patterns that the ThreadSanitizer build must accept without a report: each
// hands data from one thread to another through abseil's synchronisation or
// absl::Status alone. They pass trivially in other builds.

#include <string>
#include <thread>

#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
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

}  // namespace
