#ifndef PLATFORM_FOUNDATION_FILE_COORDINATION_H_
#define PLATFORM_FOUNDATION_FILE_COORDINATION_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/functional/function_ref.h"
#include "platform/foundation/error.h"

namespace platform {

// An object that shows a file to its user and wants to hear when someone
// else is about to write it (a file presenter). Coordination is kept within
// the process: presenters hear of the coordinated writes of this process.
class FilePresenter {
 public:
  // The block a presenter calls once it has let go of the file; the
  // reacquirer it passes (may be empty) runs after the write.
  using Writer = std::function<void(std::function<void()> reacquirer)>;

  virtual ~FilePresenter() = default;
  virtual std::string presentedItemURL() const = 0;
  // Runs `work` later on the presenter's own queue (its operation queue).
  virtual void performOnPresentedItemQueue(std::function<void()> work) = 0;
  // Another coordinator is about to write the file: let go of it, then call
  // `writer` (once, from any thread). By default the presenter has nothing to
  // let go of.
  virtual void relinquishPresentedItemToWriter(Writer writer) {
    writer(nullptr);
  }
};

// Reads and writes files in coordination with the other readers, writers and
// presenters of the process: reads of one file run together, a write runs
// alone, and before a write every registered presenter of the file, except
// the coordinator's own, is asked on its queue to let go and afterwards to
// take the file back (its reacquirer runs on its queue).
class FileCoordinator {
 public:
  // Registers `presenter` for the coordinated writes of its file; kept
  // weakly.
  static void addFilePresenter(std::shared_ptr<FilePresenter> presenter);
  static void removeFilePresenter(const FilePresenter* presenter);
  // The presenters registered and alive.
  static std::vector<std::shared_ptr<FilePresenter>> filePresenters();

  // initWithFilePresenter: the coordinator's own presenter is not told of its
  // writes.
  explicit FileCoordinator(std::weak_ptr<FilePresenter> presenter = {})
      : presenter_(std::move(presenter)) {}

  // Runs `reader` with `url` while no coordinated write of it runs. Fails
  // (without running it) for an empty URL.
  ErrorPtr coordinateReadingItemAtURL(
      const std::string& url,
      absl::FunctionRef<void(const std::string& url)> reader) const;
  // Runs `writer` with `url` alone, after the file's other presenters have let
  // go of it; their reacquirers are queued afterwards. Fails (without running
  // it) for an empty URL.
  ErrorPtr coordinateWritingItemAtURL(
      const std::string& url,
      absl::FunctionRef<void(const std::string& url)> writer) const;

 private:
  std::weak_ptr<FilePresenter> presenter_;
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_FILE_COORDINATION_H_
