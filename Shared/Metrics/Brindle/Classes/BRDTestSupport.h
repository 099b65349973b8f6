// What the flag library's tests share: the flag store's roots in a temporary
// folder.

#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDTESTSUPPORT_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDTESTSUPPORT_H_

#include <optional>
#include <string>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "platform/foundation/file_manager.h"
#include "testing/temp_dir.h"

namespace brd_testing {

// The flag store's two roots in a fresh temporary folder while it lives: the
// default directory "<temp>/shared" and the user's home "<temp>/home", whose
// caches folder holds the local root.
class ScopedBrindleRoots {
 public:
  ScopedBrindleRoots() : home_(temp_.Child("home")) {
    BRDBrindleUtil::brd_setDefaultDirectory(temp_.Child("shared"));
  }
  ~ScopedBrindleRoots() { BRDBrindleUtil::brd_setDefaultDirectory(std::nullopt); }
  ScopedBrindleRoots(const ScopedBrindleRoots&) = delete;
  ScopedBrindleRoots& operator=(const ScopedBrindleRoots&) = delete;

  // "<temp>/shared/BRDBrindle/flat_file/" + relative.
  std::string Shared(const std::string& relative = "") const {
    return temp_.Child("shared/BRDBrindle/flat_file/") + relative;
  }
  // "<temp>/home/.cache/BRDBrindle/flat_file_local/" + relative.
  std::string Local(const std::string& relative = "") const {
    return temp_.Child("home/.cache/BRDBrindle/flat_file_local/") + relative;
  }
  const vt_testing::ScopedTempDir& temp() const { return temp_; }

 private:
  vt_testing::ScopedTempDir temp_;
  platform::ScopedHomeDirectory home_;
};

}  // namespace brd_testing

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDTESTSUPPORT_H_
