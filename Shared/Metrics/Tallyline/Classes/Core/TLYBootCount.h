#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYBOOTCOUNT_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYBOOTCOUNT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/error.h"

// The boot count numbers the device's boots as the library sees them: 1 the
// first time it is asked for, one more at the first request of each new boot
// session. It lives in the file "bootcount" of a log directory. The error
// argument of these functions is required.

// The operating system's boot-session identifier, or none with a POSIX error.
std::optional<std::string> TLYGetBootSessionUUID(platform::ErrorPtr* error);

// The boot count kept in the default log directory, or -1 with the error.
int64_t TLYGetBootCount(platform::ErrorPtr* error);

// The boot count kept in `directory`, or -1 with the error. A "bootcount"
// that does not parse is logged and replaced by a fresh count of 1, from
// which counting goes on.
int64_t TLYGetBootCountFromDirectory(const std::string& directory,
                                     platform::ErrorPtr* error);

// Whether the error, or one beneath it (searched breadth first), says that a
// file does not exist: the file manager's codes 4 or 260, or POSIX ENOENT.
bool TLYIsFileNotFoundError(const platform::ErrorPtr& error);

// Where the boot-count transformer keeps the value; it stores only what its
// user puts in (0 until then).
class TLYBootCountCache {
 public:
  static TLYBootCountCache& sharedInstance();

  int64_t bootCount() const { return boot_count_.load(); }
  void setBootCount(int64_t count) { boot_count_.store(count); }

 private:
  TLYBootCountCache() = default;

  std::atomic<int64_t> boot_count_{0};
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYBOOTCOUNT_H_
