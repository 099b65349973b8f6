#ifndef PRIVACY_NET_TUNDRA_DESKTOP_LOCAL_SECURE_STORAGE_MAC_H_
#define PRIVACY_NET_TUNDRA_DESKTOP_LOCAL_SECURE_STORAGE_MAC_H_

#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "platform/security/keychain.h"
#include "privacy/net/tundra/desktop/local_secure_storage_interface.h"

namespace privacy::tundra::desktop {

// The service name of every item this storage keeps in the keychain.
inline constexpr absl::string_view kZarnKeychainName =
    "com.vantor.lumora.mac.vpn";

// Secure storage in the user's default keychain: each value is one
// generic-password item of service kZarnKeychainName whose account is the key.
// The keychain protects the bytes; nothing here encodes, encrypts or logs
// them.
class LocalSecureStorageMac : public LocalSecureStorageInterface {
 public:
  // A storage over the default keychain. NotFound "No default keychain found."
  // when the user has none; Internal "Unknown error when trying to find default
  // keychain." for any other failure.
  static absl::StatusOr<std::unique_ptr<LocalSecureStorageMac>>
  CreateInstance();

  explicit LocalSecureStorageMac(std::shared_ptr<platform::Keychain> keychain)
      : keychain_(std::move(keychain)) {}

  // Adds the item, or replaces the value of an existing one in a single step,
  // so the old value stays in place until the new one is. Failures:
  // AlreadyExists "<key> already exists in Keychain." (a racing writer added
  // it), Aborted "Data too large.", Unavailable "No Default Keychain found.",
  // and Internal "Failed to store data with key: <key>" for any other failure.
  absl::Status StoreData(absl::string_view key,
                         absl::string_view value) override;

  // Internal "Failed to find data with key: <key>" when the item is missing or
  // cannot be read.
  absl::StatusOr<std::string> FetchData(absl::string_view key) override;

  // Internal "Failed to find data with key: <key>" when the item is missing,
  // "Failed to delete data with key: <key>" when it cannot be removed.
  absl::Status DeleteData(absl::string_view key) override;

 private:
  const std::shared_ptr<platform::Keychain> keychain_;
};

}  // namespace privacy::tundra::desktop

#endif  // PRIVACY_NET_TUNDRA_DESKTOP_LOCAL_SECURE_STORAGE_MAC_H_
