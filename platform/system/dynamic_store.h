#ifndef PLATFORM_SYSTEM_DYNAMIC_STORE_H_
#define PLATFORM_SYSTEM_DYNAMIC_STORE_H_

#include <memory>
#include <optional>
#include <string>

#include "absl/strings/string_view.h"

namespace platform {

// A session with the system's configuration store, for the machine's names.
class DynamicStore {
 public:
  // A session under `name` (which names the caller to the store), or null when
  // none can be made.
  static std::unique_ptr<DynamicStore> Create(absl::string_view name);

  // The machine's name on the local network: the system's host name
  // (gethostname) up to its first dot; nothing when that is empty.
  std::optional<std::string> LocalHostName() const;

  // The name the machine's owner gave it: PRETTY_HOSTNAME in
  // "/etc/machine-info" under the system root; nothing when that file or the
  // entry is missing or empty.
  std::optional<std::string> ComputerName() const;

 private:
  DynamicStore() = default;
};

// What the store answers while a ScopedDynamicStoreContents lives.
struct DynamicStoreContents {
  bool available = true;  // false: Create answers null
  std::optional<std::string> local_host_name;
  std::optional<std::string> computer_name;
};

// For its lifetime, the store answers `contents` instead of the machine's
// names: for tests of the paths that handle a missing name or store.
class ScopedDynamicStoreContents {
 public:
  explicit ScopedDynamicStoreContents(DynamicStoreContents contents);
  ~ScopedDynamicStoreContents();
  ScopedDynamicStoreContents(const ScopedDynamicStoreContents&) = delete;
  ScopedDynamicStoreContents& operator=(const ScopedDynamicStoreContents&) =
      delete;

 private:
  std::optional<DynamicStoreContents> previous_;
};

// The value of PRETTY_HOSTNAME in the text of a machine-info file (shell-style
// assignments, values possibly quoted), or nothing when it has none.
std::optional<std::string> PrettyHostNameFromMachineInfo(
    absl::string_view text);

}  // namespace platform

#endif  // PLATFORM_SYSTEM_DYNAMIC_STORE_H_
