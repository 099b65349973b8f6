/*
 * Reads and writes files in the shared container through file coordination, and keeps one file
 * presenter per watched URL so that changes from another process reach a handler. listenToFile
 * registers a presenter the first time it sees a URL, then reads the current contents and calls
 * the handler at once. When another writer takes the file, the presenter reads it again once that
 * write is done and calls its handler. Background and foreground notifications take every
 * presenter out of coordination and put it back, with a flag per wrapper so each change happens
 * once. The presenter map is guarded by the mutex.
 */
#include "iPhone/Shared/Subscriptions/SUBSZarnSharedContainerManager.h"

#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/object.h"

namespace {

// The mode of files written into the shared container, which the app reads.
constexpr mode_t kSharedFileMode = 0644;

}  // namespace

// Returns the bytes, or nullopt with *error set when `error` is not null. A coordination error is
// reported in preference to a read error, and `data` is set only when the read succeeds.
std::optional<std::string> SUBSFetchDataFromURL(
    const std::string& description, const std::string& url,
    const platform::FileCoordinator& coordinator, platform::ErrorPtr* error) {
  std::optional<std::string> data;
  platform::ErrorPtr readError;
  platform::ErrorPtr coordinationError =
      coordinator.coordinateReadingItemAtURL(url, [&](const std::string& path) {
        std::string bytes;
        readError = platform::ReadDataFromFile(path, &bytes);
        if (readError == nullptr) data = std::move(bytes);
      });
  if (coordinationError != nullptr) {
    ZarnLog(
        "[%@] Error while fileCoordinator reads data from shared container "
        "%@: %@.",
        description, url, coordinationError);
    if (error != nullptr) *error = std::move(coordinationError);
    return std::nullopt;
  }
  if (readError != nullptr) {
    ZarnLog("[%@] Error while reading data from shared container %@: %@.",
            description, url, readError);
    if (error != nullptr) *error = std::move(readError);
    return std::nullopt;
  }
  return data;
}

// The coordinator takes the presenter itself, so it can only be made once the shared_ptr exists;
// the presenter is therefore built first and the coordinator assigned after.
std::shared_ptr<SUBSZarnFilePresenter> SUBSZarnFilePresenter::initWithFileURL(
    std::string url, Handler handler) {
  std::shared_ptr<SUBSZarnFilePresenter> presenter(
      new SUBSZarnFilePresenter(std::move(url), std::move(handler)));
  presenter->fileCoordinator_ = platform::FileCoordinator(presenter);
  return presenter;
}

SUBSZarnFilePresenter::SUBSZarnFilePresenter(std::string url, Handler handler)
    : filePresenterHandler_(std::move(handler)),
      presentedItemURL_(std::move(url)),
      presentedItemOperationQueue_(platform::SerialQueue::Create(
          absl::StrCat("file://", presentedItemURL_))) {}

std::string SUBSZarnFilePresenter::description() const {
  return absl::StrCat("<SUBSZarnFilePresenter: ", platform::AddressText(this),
                      ">");
}

void SUBSZarnFilePresenter::performOnPresentedItemQueue(
    std::function<void()> work) {
  presentedItemOperationQueue_->Async(std::move(work));
}

void SUBSZarnFilePresenter::relinquishPresentedItemToWriter(Writer writer) {
  ZarnLog("[%@] relinquishPresentedItemToWriter is called.", description());
  // A weak pointer, so the writer's callback does not keep a released presenter alive; it is
  // skipped instead.
  std::weak_ptr<SUBSZarnFilePresenter> weak = weak_from_this();
  writer([weak] {
    if (auto self = weak.lock()) self->notifyListenersWithCurrentData();
  });
}

// On failure the handler gets nullopt together with the error.
void SUBSZarnFilePresenter::notifyListenersWithCurrentData() {
  platform::ErrorPtr error;
  std::optional<std::string> data = SUBSFetchDataFromURL(
      description(), presentedItemURL_, fileCoordinator_, &error);
  if (filePresenterHandler_) filePresenterHandler_(std::move(data), error);
}

const std::shared_ptr<SUBSZarnSharedContainerManager>&
SUBSZarnSharedContainerManager::sharedContainerManager() {
  // The pointer is heap-allocated and never freed, so the manager is never destroyed at exit. It
  // is made on the first call.
  static const auto* manager =
      new std::shared_ptr<SUBSZarnSharedContainerManager>(Create());
  return *manager;
}

std::shared_ptr<SUBSZarnSharedContainerManager>
SUBSZarnSharedContainerManager::Create(FilePresenterDict filePresenterDict) {
  return std::shared_ptr<SUBSZarnSharedContainerManager>(
      new SUBSZarnSharedContainerManager(std::move(filePresenterDict)));
}

SUBSZarnSharedContainerManager::SUBSZarnSharedContainerManager(
    FilePresenterDict filePresenterDict)
    : filePresenterDict_(std::move(filePresenterDict)) {}

SUBSZarnSharedContainerManager::~SUBSZarnSharedContainerManager() {
  // Removes the observers that setLifecycleMonitoring registered with this object.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

std::string SUBSZarnSharedContainerManager::description() const {
  return absl::StrCat(
      "<SUBSZarnSharedContainerManager: ", platform::AddressText(this), ">");
}

// Writes atomically with mode 0644 inside a coordinated write and returns false on failure, with a
// coordination error reported in preference to a write error.
bool SUBSZarnSharedContainerManager::writeData(absl::string_view data,
                                               const std::string& url,
                                               platform::ErrorPtr* error) {
  platform::ErrorPtr writeError;
  platform::ErrorPtr coordinationError =
      fileCoordinator_.coordinateWritingItemAtURL(
          url, [&](const std::string& path) {
            writeError = platform::WriteDataToFileAtomically(path, data,
                                                             kSharedFileMode);
          });
  if (coordinationError != nullptr) {
    ZarnLog("[%@] Error while fileCoordinator writes item into %@: %@.",
            description(), url, coordinationError);
    if (error != nullptr) *error = std::move(coordinationError);
    return false;
  }
  if (writeError != nullptr) {
    ZarnLog("[%@] Error while writing data into the shared container %@: %@.",
            description(), url, writeError);
    if (error != nullptr) *error = std::move(writeError);
    return false;
  }
  return true;
}

std::optional<std::string> SUBSZarnSharedContainerManager::readFromFile(
    const std::string& url, platform::ErrorPtr* error) {
  return fetchDataFromURL(url, fileCoordinator_, error);
}

std::optional<std::string> SUBSZarnSharedContainerManager::fetchDataFromURL(
    const std::string& url, const platform::FileCoordinator& coordinator,
    platform::ErrorPtr* error) {
  return SUBSFetchDataFromURL(description(), url, coordinator, error);
}

void SUBSZarnSharedContainerManager::listenToFile(
    const std::optional<std::string>& url,
    SUBSZarnFilePresenter::Handler handler) {
  // With no URL nothing happens and the handler is not called.
  if (!url.has_value()) return;
  std::shared_ptr<SUBSZarnFilePresenter> presenter;
  {
    absl::MutexLock lock(&mu_);
    auto it = filePresenterDict_.find(*url);
    // A later call for a URL keeps the first presenter and its handler; the new handler only gets
    // the immediate read below.
    if (it != filePresenterDict_.end()) {
      presenter = it->second->filePresenter;
    } else {
      presenter = SUBSZarnFilePresenter::initWithFileURL(*url, handler);
      platform::FileCoordinator::addFilePresenter(presenter);
      filePresenterDict_.emplace(
          *url, std::make_shared<SUBSZarnFilePresenterWrapper>(presenter));
    }
  }
  // The read happens outside the lock, through the presenter's coordinator.
  platform::ErrorPtr error;
  std::optional<std::string> data =
      fetchDataFromURL(*url, presenter->fileCoordinator(), &error);
  if (handler) handler(std::move(data), error);
}

void SUBSZarnSharedContainerManager::setLifecycleMonitoring(
    absl::string_view backgroundNotificationName,
    absl::string_view foregroundNotificationName) {
  platform::NotificationCenter& center =
      platform::NotificationCenter::defaultCenter();
  // Weak, so the observer blocks do not keep the manager alive; weak_from_this needs shared
  // ownership, which Create provides.
  std::weak_ptr<SUBSZarnSharedContainerManager> weak = weak_from_this();
  center.addObserver(this, std::string(foregroundNotificationName), nullptr,
                     [weak](const platform::Notification& notification) {
                       if (auto self = weak.lock()) {
                         self->applicationWillEnterForeground(notification);
                       }
                     });
  center.addObserver(this, std::string(backgroundNotificationName), nullptr,
                     [weak](const platform::Notification& notification) {
                       if (auto self = weak.lock()) {
                         self->applicationDidEnterBackground(notification);
                       }
                     });
}

void SUBSZarnSharedContainerManager::applicationDidEnterBackground(
    const platform::Notification&) {
  ZarnLog("[%@] applicationDidEnterBackground.", description());
  absl::MutexLock lock(&mu_);
  for (auto& [url, wrapper] : filePresenterDict_) {
    // Presenters already removed are skipped, so a repeated background notification does nothing.
    if (wrapper->removedFromNSFilePresenter) continue;
    platform::FileCoordinator::removeFilePresenter(
        wrapper->filePresenter.get());
    wrapper->removedFromNSFilePresenter = true;
  }
}

void SUBSZarnSharedContainerManager::applicationWillEnterForeground(
    const platform::Notification&) {
  ZarnLog("[%@] applicationWillEnterForeground.", description());
  absl::MutexLock lock(&mu_);
  for (auto& [url, wrapper] : filePresenterDict_) {
    // Only presenters removed on background are added back, so a foreground without a prior
    // background does nothing.
    if (!wrapper->removedFromNSFilePresenter) continue;
    platform::FileCoordinator::addFilePresenter(wrapper->filePresenter);
    wrapper->removedFromNSFilePresenter = false;
  }
}

std::shared_ptr<SUBSZarnFilePresenterWrapper>
SUBSZarnSharedContainerManager::wrapperForURL(const std::string& url) const {
  absl::MutexLock lock(&mu_);
  auto it = filePresenterDict_.find(url);
  // nullptr for a URL that listenToFile never registered.
  return it == filePresenterDict_.end() ? nullptr : it->second;
}
