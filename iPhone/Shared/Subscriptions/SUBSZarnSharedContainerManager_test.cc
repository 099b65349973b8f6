/*
 * Exercises the manager against a temporary directory. It checks whole-file writes and reads and
 * their error paths. It checks that presenters hand the current contents to each listener and then
 * report writes made through the manager's own coordinator. It checks that background and
 * foreground notifications unregister and re-register each presenter once. Handlers can run on
 * presenter queues, so what they get is collected under a lock and waited for with a timeout.
 */
#include "iPhone/Shared/Subscriptions/SUBSZarnSharedContainerManager.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/notification_center.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::ElementsAre;

// What a handler received, from whichever thread.
class Received {
 public:
  // Records each call as "tag:contents", or "tag:(error)" when a read failed with no data, or
  // "tag:(none)". The tag tells apart which listener a call came from.
  SUBSZarnFilePresenter::Handler Handler(std::string tag) {
    return [this, tag](std::optional<std::string> data,
                       platform::ErrorPtr error) {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(tag + ":" +
                       data.value_or(error != nullptr ? "(error)" : "(none)"));
      changed_.notify_all();
    };
  }
  // Returns false if fewer than `count` calls arrived within 30 seconds, so a missed notification
  // fails the assertion instead of hanging the test.
  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return calls_.size() >= count; });
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

class SharedContainerManagerTest : public ::testing::Test {
 protected:
  // Each test makes its own manager with Create, and that manager is not the process's shared one.
  ~SharedContainerManagerTest() override {
    // Presenters are registered process-wide: take them back.
    manager_->applicationDidEnterBackground({});
  }

  // temp_ is declared before file_, so the directory exists when file_ is built from it, because
  // members are initialised in declaration order.
  vt_testing::ScopedTempDir temp_;
  vt_testing::ScopedLogCapture logs_;
  Received received_;
  std::shared_ptr<SUBSZarnSharedContainerManager> manager_ =
      SUBSZarnSharedContainerManager::Create();
  const std::string file_ = temp_.Child("ZarnStatusData");
};

TEST_F(SharedContainerManagerTest, WritesAndReadsWholeFiles) {
  platform::ErrorPtr error;
  ASSERT_TRUE(manager_->writeData("bytes", file_, &error));
  EXPECT_EQ(manager_->readFromFile(file_, &error), "bytes");

  // A missing file gives no data, a no-such-file error and a log line naming the path.
  EXPECT_EQ(manager_->readFromFile(temp_.Child("missing"), &error),
            std::nullopt);
  EXPECT_TRUE(platform::IsFileError(error, platform::kFileNoSuchFileError));
  EXPECT_TRUE(logs_.Contains("Error while reading data from shared container " +
                             temp_.Child("missing")));

  // The parent folders do not exist, so the atomic write fails.
  EXPECT_FALSE(manager_->writeData("x", temp_.Child("no/such/file"), &error));
  EXPECT_TRUE(
      logs_.Contains("Error while writing data into the shared container"));
}

TEST_F(SharedContainerManagerTest, ListenersHearWritesAndTheFirstHandlerStays) {
  ASSERT_TRUE(manager_->writeData("one", file_, nullptr));
  // Both handlers of the same URL get the current contents once. Only the first stays registered,
  // and the call with no URL adds nothing: exactly two calls.
  manager_->listenToFile(file_, received_.Handler("first"));
  manager_->listenToFile(file_, received_.Handler("second"));
  manager_->listenToFile(std::nullopt, received_.Handler("none"));
  EXPECT_THAT(received_.calls(), ElementsAre("first:one", "second:one"));

  // Another writer: the presenter lets go, then reads the new contents.
  ASSERT_TRUE(manager_->writeData("two", file_, nullptr));
  // The third call comes after the presenter lets the writer go and re-reads the file. It goes
  // only to the first handler.
  ASSERT_TRUE(received_.WaitForCount(3));
  EXPECT_EQ(received_.calls()[2], "first:two");
  EXPECT_TRUE(logs_.Contains("relinquishPresentedItemToWriter is called."));
}

TEST_F(SharedContainerManagerTest,
       BackgroundAndForegroundRegisterEachPresenterOnce) {
  manager_->setLifecycleMonitoring("test.background", "test.foreground");
  manager_->listenToFile(file_, received_.Handler("h"));
  auto wrapper = manager_->wrapperForURL(file_);
  ASSERT_NE(wrapper, nullptr);
  // Counts this presenter among the process's registered presenters by pointer. A double
  // registration would show as 2.
  auto registered = [&] {
    int count = 0;
    for (const auto& p : platform::FileCoordinator::filePresenters()) {
      count += p.get() == wrapper->filePresenter.get();
    }
    return count;
  };
  EXPECT_EQ(registered(), 1);

  platform::NotificationCenter& center =
      platform::NotificationCenter::defaultCenter();
  // A second background notice finds the presenter already removed, so the count stays 0 while the
  // log still shows both notices.
  center.postNotificationName("test.background", nullptr);
  center.postNotificationName("test.background", nullptr);
  EXPECT_TRUE(wrapper->removedFromNSFilePresenter);
  EXPECT_EQ(registered(), 0);
  EXPECT_EQ(logs_.Count("applicationDidEnterBackground."), 2);

  // Unregistered: a write is not heard.
  ASSERT_TRUE(manager_->writeData("quiet", file_, nullptr));
  // Two foreground notices must register the presenter only once.
  center.postNotificationName("test.foreground", nullptr);
  center.postNotificationName("test.foreground", nullptr);
  EXPECT_FALSE(wrapper->removedFromNSFilePresenter);
  EXPECT_EQ(registered(), 1);
  // An empty Sync on the presenter's queue lets any pending notification run first. So a single
  // call shows that the write made while unregistered was not heard.
  wrapper->filePresenter->presentedItemOperationQueue()->Sync([] {});
  EXPECT_EQ(received_.calls().size(), 1u);
}

}  // namespace
