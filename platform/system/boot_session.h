#ifndef PLATFORM_SYSTEM_BOOT_SESSION_H_
#define PLATFORM_SYSTEM_BOOT_SESSION_H_

#include <optional>
#include <string>

namespace platform {

// The system value "kern.bootsessionuuid": an identifier that is new at every
// boot, read from /proc/sys/kernel/random/boot_id without its line end. 0 and
// the 36 characters in `*uuid`, or the system's error number.
int BootSessionUUID(std::string* uuid);

// For its lifetime, BootSessionUUID answers `uuid`, or fails with
// `error_number`: a test's boot session.
class ScopedBootSessionUUID {
 public:
  explicit ScopedBootSessionUUID(std::string uuid);
  static ScopedBootSessionUUID Failing(int error_number);
  ~ScopedBootSessionUUID();
  ScopedBootSessionUUID(const ScopedBootSessionUUID&) = delete;
  ScopedBootSessionUUID& operator=(const ScopedBootSessionUUID&) = delete;

 private:
  struct Answer {
    std::string uuid;
    int error_number = 0;
  };
  explicit ScopedBootSessionUUID(Answer answer);

  std::optional<Answer> previous_;
};

}  // namespace platform

#endif  // PLATFORM_SYSTEM_BOOT_SESSION_H_
