#ifndef PRIVACY_NET_TUNDRA_DESKTOP_LOCAL_SECURE_STORAGE_INTERFACE_H_
#define PRIVACY_NET_TUNDRA_DESKTOP_LOCAL_SECURE_STORAGE_INTERFACE_H_

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

namespace privacy::tundra::desktop {

// A small store for secrets (the OAuth refresh token) that outlives the
// process. Keys and values are byte strings. Failure statuses may name the key,
// never the value.
class LocalSecureStorageInterface {
 public:
  virtual ~LocalSecureStorageInterface() = default;

  // Stores `value` under `key`, replacing an earlier value.
  virtual absl::Status StoreData(absl::string_view key,
                                 absl::string_view value) = 0;
  // The value under `key`.
  virtual absl::StatusOr<std::string> FetchData(absl::string_view key) = 0;
  // Removes the value under `key`; fails when there is none.
  virtual absl::Status DeleteData(absl::string_view key) = 0;
};

}  // namespace privacy::tundra::desktop

#endif  // PRIVACY_NET_TUNDRA_DESKTOP_LOCAL_SECURE_STORAGE_INTERFACE_H_
