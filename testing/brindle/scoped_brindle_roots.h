#ifndef TESTING_BRINDLE_SCOPED_BRINDLE_ROOTS_H_
#define TESTING_BRINDLE_SCOPED_BRINDLE_ROOTS_H_

#include <optional>
#include <string>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "platform/foundation/file_manager.h"
#include "testing/temp_dir.h"

namespace vt_testing {

// The flag store's two roots in a fresh temporary folder while it lives: the
// default directory "<temp>/shared" and the user's home "<temp>/home", whose
// caches folder holds the local root.
class ScopedBrindleRoots {
 public:
  ScopedBrindleRoots() : home_(temp_.Child("home")) {
    BRDBrindleUtil::brd_setDefaultDirectory(temp_.Child("shared"));
  }
  ~ScopedBrindleRoots() {
    BRDBrindleUtil::brd_setDefaultDirectory(std::nullopt);
  }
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

}  // namespace vt_testing

#endif  // TESTING_BRINDLE_SCOPED_BRINDLE_ROOTS_H_
