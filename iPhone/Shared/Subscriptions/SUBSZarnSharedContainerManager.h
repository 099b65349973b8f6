#ifndef IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNSHAREDCONTAINERMANAGER_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNSHAREDCONTAINERMANAGER_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/error.h"
#include "platform/foundation/file_coordination.h"
#include "platform/foundation/notification_center.h"

// Watches one file for the shared-container manager: when another writer of
// the process changes it, the handler gets the new contents (or the read's
// error) on the presenter's own queue, named after the file.
class SUBSZarnFilePresenter final
    : public platform::FilePresenter,
      public std::enable_shared_from_this<SUBSZarnFilePresenter> {
 public:
  using Handler = std::function<void(std::optional<std::string> data,
                                     platform::ErrorPtr error)>;

  // initWithFileURL:handler: with a coordinator of its own, so that its own
  // reads do not notify it.
  static std::shared_ptr<SUBSZarnFilePresenter> initWithFileURL(
      std::string url, Handler handler);

  const Handler& filePresenterHandler() const { return filePresenterHandler_; }
  std::string presentedItemURL() const override { return presentedItemURL_; }
  const std::shared_ptr<platform::SerialQueue>& presentedItemOperationQueue()
      const {
    return presentedItemOperationQueue_;
  }
  const platform::FileCoordinator& fileCoordinator() const {
    return fileCoordinator_;
  }

  void performOnPresentedItemQueue(std::function<void()> work) override;
  // Lets the writer go ahead and reads the new contents after it.
  void relinquishPresentedItemToWriter(Writer writer) override;
  // Reads the file with its own coordinator and hands the result over.
  void notifyListenersWithCurrentData();

  std::string description() const;

 private:
  SUBSZarnFilePresenter(std::string url, Handler handler);

  const Handler filePresenterHandler_;
  const std::string presentedItemURL_;
  const std::shared_ptr<platform::SerialQueue> presentedItemOperationQueue_;
  platform::FileCoordinator fileCoordinator_;
};

// A presenter and whether it is unregistered from file coordination.
struct SUBSZarnFilePresenterWrapper {
  explicit SUBSZarnFilePresenterWrapper(
      std::shared_ptr<SUBSZarnFilePresenter> presenter)
      : filePresenter(std::move(presenter)) {}
  bool removedFromNSFilePresenter = false;
  const std::shared_ptr<SUBSZarnFilePresenter> filePresenter;
};

// Coordinated reading, writing and watching of files in the shared container.
// The extension keeps the process's manager but calls none of these itself;
// they serve the app side. The presenters and their marks are guarded by the
// manager's lock; reads and handler calls happen outside it.
class SUBSZarnSharedContainerManager final
    : public std::enable_shared_from_this<SUBSZarnSharedContainerManager> {
 public:
  using FilePresenterDict =
      std::map<std::string, std::shared_ptr<SUBSZarnFilePresenterWrapper>>;

  // The process's manager, made once.
  static const std::shared_ptr<SUBSZarnSharedContainerManager>&
  sharedContainerManager();
  // init / initWithFilePresenterDict:
  static std::shared_ptr<SUBSZarnSharedContainerManager> Create(
      FilePresenterDict filePresenterDict = {});
  ~SUBSZarnSharedContainerManager();

  // Replaces the file at `url` with `data` atomically, in a coordinated
  // write; on failure logs and gives the error.
  bool writeData(absl::string_view data, const std::string& url,
                 platform::ErrorPtr* error);
  std::optional<std::string> readFromFile(const std::string& url,
                                          platform::ErrorPtr* error);
  std::optional<std::string> fetchDataFromURL(
      const std::string& url, const platform::FileCoordinator& coordinator,
      platform::ErrorPtr* error);
  // Watches `url` (nothing for none); a URL already watched keeps its first
  // handler. Either way `handler` gets the current contents once.
  void listenToFile(const std::optional<std::string>& url,
                    SUBSZarnFilePresenter::Handler handler);
  // Unregisters the presenters in the background, registers them again in the
  // foreground, on the named notifications of the default center.
  void setLifecycleMonitoring(absl::string_view backgroundNotificationName,
                              absl::string_view foregroundNotificationName);
  void applicationWillEnterForeground(
      const platform::Notification& notification);
  void applicationDidEnterBackground(
      const platform::Notification& notification);

  // The wrapper of `url`, or null (tests).
  std::shared_ptr<SUBSZarnFilePresenterWrapper> wrapperForURL(
      const std::string& url) const;
  std::string description() const;

 private:
  explicit SUBSZarnSharedContainerManager(FilePresenterDict filePresenterDict);

  const platform::FileCoordinator fileCoordinator_;
  mutable absl::Mutex mu_;
  FilePresenterDict filePresenterDict_ ABSL_GUARDED_BY(mu_);
};

// fetchDataFromURL:fileCoordinator:error: as the manager and the presenters
// share it, logging with `description`.
std::optional<std::string> SUBSFetchDataFromURL(
    const std::string& description, const std::string& url,
    const platform::FileCoordinator& coordinator, platform::ErrorPtr* error);

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNSHAREDCONTAINERMANAGER_H_
