/*
 * Checks three things through presenters that record into one shared log. A coordinated write at a
 * URL should make another registered presenter of that URL relinquish before the writer runs and
 * reacquire after it, and a removed presenter should hear of no write. Reads should run the reader
 * with their URL, and an empty URL should fail without running anything. Notification observers
 * should hear only the names they registered for, from the senders they named.
 */
#include "platform/foundation/file_coordination.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/notification_center.h"

namespace platform {
namespace {

using ::testing::ElementsAre;

// Runs its queue's work on threads of its own and records what happened.
class RecordingPresenter final : public FilePresenter {
 public:
  // The log and its mutex are shared by every presenter of a test and by the test body, so all
  // entries land in one order that the test can check.
  RecordingPresenter(std::string url,
                     std::shared_ptr<std::vector<std::string>> log,
                     std::shared_ptr<std::mutex> mu)
      : url_(std::move(url)), log_(std::move(log)), mu_(std::move(mu)) {}
  // Destroying a std::thread that is still joinable ends the program, so any work still queued is
  // joined first.
  ~RecordingPresenter() override {
    for (std::thread& thread : threads_) thread.join();
  }
  std::string presentedItemURL() const override { return url_; }
  // Each piece of work gets its own thread, started at once. The list is guarded because JoinAll
  // may swap it out while work is being added.
  void performOnPresentedItemQueue(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(threads_mu_);
    threads_.emplace_back(std::move(work));
  }
  // The writer is handed a callback that logs the reacquire, so the test can see that the write
  // falls between the two entries.
  void relinquishPresentedItemToWriter(Writer writer) override {
    Add("relinquish " + url_);
    writer([this] { Add("reacquire " + url_); });
  }
  // The threads are swapped out under the lock and joined outside it. Work that queues more work
  // while being joined then does not wait forever on threads_mu_.
  void JoinAll() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(threads_mu_);
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
  }

 private:
  // Presenters' queue threads and the test's writer append concurrently, so every entry goes
  // through the shared mutex.
  void Add(std::string entry) {
    std::lock_guard<std::mutex> lock(*mu_);
    log_->push_back(std::move(entry));
  }
  const std::string url_;
  const std::shared_ptr<std::vector<std::string>> log_;
  const std::shared_ptr<std::mutex> mu_;
  std::mutex threads_mu_;
  std::vector<std::thread> threads_;
};

// Only `other` watches "/f" without being the coordinator's own presenter, so only it is expected
// to relinquish; `elsewhere` watches "/g".
TEST(FileCoordinationTest, OtherPresentersLetGoAroundAWrite) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto mu = std::make_shared<std::mutex>();
  auto other = std::make_shared<RecordingPresenter>("/f", log, mu);
  auto own = std::make_shared<RecordingPresenter>("/f", log, mu);
  auto elsewhere = std::make_shared<RecordingPresenter>("/g", log, mu);
  for (const auto& p : {other, own, elsewhere})
    FileCoordinator::addFilePresenter(p);

  FileCoordinator coordinator(own);
  ASSERT_EQ(coordinator.coordinateWritingItemAtURL(
                "/f",
                [&](const std::string& url) {
                  std::lock_guard<std::mutex> lock(*mu);
                  log->push_back("write " + url);
                }),
            nullptr);
  // The relinquish and reacquire run on other's queue threads, so those are joined before the log
  // is read.
  other->JoinAll();
  EXPECT_THAT(*log, ElementsAre("relinquish /f", "write /f", "reacquire /f"));

  // Once removed, a presenter hears of no more writes.
  FileCoordinator::removeFilePresenter(other.get());
  log->clear();
  // This coordinator has no presenter of its own, so `own` is now expected to relinquish. No
  // "write" entry appears because this writer logs nothing.
  ASSERT_EQ(FileCoordinator().coordinateWritingItemAtURL(
                "/f", [](const std::string&) {}),
            nullptr);
  own->JoinAll();
  EXPECT_THAT(*log,
              ElementsAre("relinquish /f", "reacquire /f"));  // own's, now
  for (const auto& p : {own, elsewhere})
    FileCoordinator::removeFilePresenter(p.get());
}

TEST(FileCoordinationTest, ReadsRunTheReaderAndEmptyUrlsFail) {
  std::string seen;
  EXPECT_EQ(FileCoordinator().coordinateReadingItemAtURL(
                "/r", [&](const std::string& url) { seen = url; }),
            nullptr);
  EXPECT_EQ(seen, "/r");
  // `ran` must stay false: with an empty URL neither the reader nor the writer may be called.
  bool ran = false;
  EXPECT_NE(FileCoordinator().coordinateReadingItemAtURL(
                "", [&](const std::string&) { ran = true; }),
            nullptr);
  EXPECT_NE(FileCoordinator().coordinateWritingItemAtURL(
                "", [&](const std::string&) { ran = true; }),
            nullptr);
  EXPECT_FALSE(ran);
}

TEST(NotificationCenterTest, ObserversHearTheirNamesFromTheirSenders) {
  NotificationCenter center;
  int a = 0, b = 0, sender = 0, other_sender = 0;
  std::vector<std::string> heard;
  // `a` hears "background" from any sender. `b` hears "background" only from `sender`, and
  // "foreground" from anyone.
  center.addObserver(&a, "background", nullptr, [&](const Notification& n) {
    heard.push_back("a " + n.name);
  });
  center.addObserver(&b, "background", &sender, [&](const Notification& n) {
    heard.push_back("b " + n.name);
  });
  center.addObserver(&b, "foreground", nullptr, [&](const Notification& n) {
    heard.push_back("b " + n.name);
  });
  // Only `a` should hear this, since b's "background" observation names `sender`.
  center.postNotificationName("background", &other_sender);
  center.postNotificationName("background", &sender);
  // This removes both of b's observations, so the "foreground" post below reaches nobody.
  center.removeObserver(&b);
  center.postNotificationName("foreground", nullptr);
  center.postNotificationName("background", &sender);
  EXPECT_THAT(heard, ElementsAre("a background", "a background", "b background",
                                 "a background"));
}

}  // namespace
}  // namespace platform
