#ifndef PLATFORM_SYSTEM_PROCESS_IDENTITY_H_
#define PLATFORM_SYSTEM_PROCESS_IDENTITY_H_

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

// Who the process runs as, as far as folder ownership and the split between
// machine-wide and per-user work go.
struct ProcessIdentity {
  uid_t effective_user_id = 0;
  uid_t real_user_id = 0;
  // The user's home folder; "" when none is known.
  std::string home;
};

// The process's own ids (geteuid, getuid) and home folder
// (platform::HomeDirectory), unless a ScopedProcessIdentity stands in.
ProcessIdentity CurrentProcessIdentity();

// For its lifetime, CurrentProcessIdentity answers `identity`: a test running
// as root can take the paths of an ordinary user, and the reverse. Only what
// the process believes changes; the system calls keep the real ids.
class ScopedProcessIdentity {
 public:
  explicit ScopedProcessIdentity(ProcessIdentity identity);
  ~ScopedProcessIdentity();
  ScopedProcessIdentity(const ScopedProcessIdentity&) = delete;
  ScopedProcessIdentity& operator=(const ScopedProcessIdentity&) = delete;

 private:
  std::optional<ProcessIdentity> previous_;
};

}  // namespace platform

#endif  // PLATFORM_SYSTEM_PROCESS_IDENTITY_H_
