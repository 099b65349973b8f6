/*
 * Coordinates reads and writes of files within the process. A registry of weakly held presenters
 * is guarded by one process-wide mutex, and each URL gets its own reader-writer lock that is never
 * freed. A read takes its URL's lock shared and runs the reader. A write first collects the URL's
 * other live presenters and asks each, on its own queue, to let go. It waits until all have
 * answered, then runs the writer under the exclusive lock, and finally queues each non-empty
 * reacquirer on its presenter's queue.
 */
#include "platform/foundation/file_coordination.h"

#include <map>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/synchronization/mutex.h"
#include "platform/foundation/file_manager.h"

namespace platform {
namespace {

absl::Mutex& RegistryMutex() {
  static auto* mutex = new absl::Mutex;
  return *mutex;
}

std::vector<std::weak_ptr<FilePresenter>>& Presenters()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(RegistryMutex()) {
  static auto* presenters = new std::vector<std::weak_ptr<FilePresenter>>;
  return *presenters;
}

// One reader-writer lock per file, made on first use and kept. It guards the
// file itself, not anything in memory, so no field names it: it only orders
// the readers and writers of the file. Reads of one file run together, which
// base::Mutex cannot do, hence an absl::Mutex taken shared or exclusive.
struct FileLocks {
  absl::Mutex mutex;
  std::map<std::string, std::unique_ptr<absl::Mutex>> by_url
      ABSL_GUARDED_BY(mutex);
};

// Entries are never erased and each mutex sits behind a unique_ptr, so the returned reference
// stays valid after locks->mutex is released.
absl::Mutex& LockFor(const std::string& url) {
  static auto* locks = new FileLocks;
  absl::MutexLock lock(&locks->mutex);
  std::unique_ptr<absl::Mutex>& entry = locks->by_url[url];
  if (entry == nullptr) entry = std::make_unique<absl::Mutex>();
  return *entry;
}

ErrorPtr NoURLError() {
  Error::UserInfo info;
  info.emplace(std::string(kLocalizedDescriptionKey),
               Value("No file to coordinate."));
  return Error::Create(std::string(kFileErrorDomain), kFileNoSuchFileError,
                       std::move(info));
}

// Counts the presenters that have let go, and keeps their reacquirers.
struct Relinquished {
  // remaining starts at the number of presenters asked, and each call of a writer block lowers it
  // by one.
  explicit Relinquished(size_t presenters) : remaining(presenters) {}
  base::Mutex mu;
  base::CondVar done;
  size_t remaining ABSL_GUARDED_BY(mu) = 0;
  std::vector<std::pair<std::shared_ptr<FilePresenter>, std::function<void()>>>
      reacquirers ABSL_GUARDED_BY(mu);
};

}  // namespace

void FileCoordinator::addFilePresenter(
    std::shared_ptr<FilePresenter> presenter) {
  absl::MutexLock lock(&RegistryMutex());
  Presenters().push_back(std::move(presenter));
}

// Every expired entry it passes is also dropped, so dead presenters do not pile up in the
// registry.
void FileCoordinator::removeFilePresenter(const FilePresenter* presenter) {
  absl::MutexLock lock(&RegistryMutex());
  auto& presenters = Presenters();
  for (auto it = presenters.begin(); it != presenters.end();) {
    std::shared_ptr<FilePresenter> alive = it->lock();
    if (alive == nullptr || alive.get() == presenter) {
      it = presenters.erase(it);
    } else {
      ++it;
    }
  }
}

// Returns strong references so that callers can keep using the presenters after the registry lock
// is released.
std::vector<std::shared_ptr<FilePresenter>> FileCoordinator::filePresenters() {
  absl::MutexLock lock(&RegistryMutex());
  std::vector<std::shared_ptr<FilePresenter>> alive;
  for (const std::weak_ptr<FilePresenter>& presenter : Presenters()) {
    if (std::shared_ptr<FilePresenter> p = presenter.lock()) alive.push_back(p);
  }
  return alive;
}

ErrorPtr FileCoordinator::coordinateReadingItemAtURL(
    const std::string& url,
    absl::FunctionRef<void(const std::string& url)> reader) const {
  // An empty URL fails before any lock is taken, so the reader never runs.
  if (url.empty()) return NoURLError();
  absl::ReaderMutexLock lock(&LockFor(url));
  reader(url);
  return nullptr;
}

ErrorPtr FileCoordinator::coordinateWritingItemAtURL(
    const std::string& url,
    absl::FunctionRef<void(const std::string& url)> writer) const {
  if (url.empty()) return NoURLError();
  // A coordinator without a presenter gets null here, which matches no registered presenter.
  const std::shared_ptr<FilePresenter> own = presenter_.lock();
  std::vector<std::shared_ptr<FilePresenter>> others;
  for (std::shared_ptr<FilePresenter>& presenter : filePresenters()) {
    if (presenter != own && presenter->presentedItemURL() == url) {
      others.push_back(std::move(presenter));
    }
  }
  // Each callback shares ownership of this object, so it stays alive if a callback still holds mu
  // after this function has moved on.
  auto relinquished = std::make_shared<Relinquished>(others.size());
  for (const std::shared_ptr<FilePresenter>& presenter : others) {
    presenter->performOnPresentedItemQueue([presenter, relinquished] {
      presenter->relinquishPresentedItemToWriter(
          [presenter, relinquished](std::function<void()> reacquirer) {
            base::MutexLock lock(relinquished->mu);
            relinquished->reacquirers.emplace_back(presenter,
                                                   std::move(reacquirer));
            --relinquished->remaining;
            relinquished->done.SignalAll();
          });
    });
  }
  {
    base::MutexLock lock(relinquished->mu);
    // With no other presenters, remaining starts at 0 and the wait returns at once. Otherwise it
    // ends only after each asked presenter has called its writer block.
    relinquished->done.Wait(relinquished->mu, [&] {
      relinquished->mu.AssertHeld();
      return relinquished->remaining == 0;
    });
  }
  {
    // The exclusive lock is taken only after every presenter has let go, and it is released before
    // any reacquirer is queued.
    absl::WriterMutexLock lock(&LockFor(url));
    writer(url);
  }
  base::MutexLock lock(relinquished->mu);
  for (auto& [presenter, reacquirer] : relinquished->reacquirers) {
    // Empty reacquirers, such as the one the default relinquishPresentedItemToWriter passes, are
    // skipped.
    if (reacquirer)
      presenter->performOnPresentedItemQueue(std::move(reacquirer));
  }
  return nullptr;
}

}  // namespace platform
