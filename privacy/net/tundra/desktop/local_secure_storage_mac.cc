/*
 * Implements the secret store over a platform keychain. Every entry is a generic-password item
 * filed under the fixed service name kZarnKeychainName, with the caller's key as its account.
 * CreateInstance resolves the default keychain once, and the instance keeps that shared handle for
 * all later calls. Each operation first looks the item up by service and key, and only then adds,
 * modifies, reads or deletes it. Keychain result codes become absl statuses that carry the key but
 * never the value.
 */
#include "privacy/net/tundra/desktop/local_secure_storage_mac.h"

#include "absl/strings/str_cat.h"

namespace privacy::tundra::desktop {

using platform::OSStatus;

absl::StatusOr<std::unique_ptr<LocalSecureStorageMac>>
LocalSecureStorageMac::CreateInstance() {
  std::shared_ptr<platform::Keychain> keychain;
  // A missing default keychain is told apart from every other failure. A success that still yields
  // a null handle counts as an unknown error.
  const OSStatus status = platform::KeychainCopyDefault(&keychain);
  if (status == platform::kErrSecNoDefaultKeychain) {
    return absl::NotFoundError("No default keychain found.");
  }
  if (status != platform::kErrSecSuccess || keychain == nullptr) {
    return absl::InternalError(
        "Unknown error when trying to find default keychain.");
  }
  return std::make_unique<LocalSecureStorageMac>(std::move(keychain));
}

absl::Status LocalSecureStorageMac::StoreData(absl::string_view key,
                                              absl::string_view value) {
  // A lookup with no output buffer only probes for the item. Found selects Modify and not found
  // selects Add. Any other lookup code skips both calls and reaches the switch unchanged, where it
  // ends as Internal.
  OSStatus status =
      keychain_->FindGenericPassword(kZarnKeychainName, key, nullptr);
  if (status == platform::kErrSecSuccess) {
    status = keychain_->ModifyGenericPassword(kZarnKeychainName, key, value);
  } else if (status == platform::kErrSecItemNotFound) {
    status = keychain_->AddGenericPassword(kZarnKeychainName, key, value);
  }
  switch (status) {
    case platform::kErrSecSuccess:
      return absl::OkStatus();
    case platform::kErrSecDuplicateItem:
      return absl::AlreadyExistsError(
          absl::StrCat(key, " already exists in Keychain."));
    case platform::kErrSecDataTooLarge:
      return absl::AbortedError("Data too large.");
    case platform::kErrSecNoDefaultKeychain:
      return absl::UnavailableError("No Default Keychain found.");
    default:
      // A value that was not stored must never pass for a stored one.
      return absl::InternalError(
          absl::StrCat("Failed to store data with key: ", key));
  }
}

absl::StatusOr<std::string> LocalSecureStorageMac::FetchData(
    absl::string_view key) {
  std::string value;
  // Any lookup failure ends here, whether the item is absent or unreadable, and `value` is never
  // returned.
  if (keychain_->FindGenericPassword(kZarnKeychainName, key, &value) !=
      platform::kErrSecSuccess) {
    return absl::InternalError(
        absl::StrCat("Failed to find data with key: ", key));
  }
  return value;
}

absl::Status LocalSecureStorageMac::DeleteData(absl::string_view key) {
  // The lookup comes first so that a missing item gives the find message rather than the delete
  // message.
  if (keychain_->FindGenericPassword(kZarnKeychainName, key, nullptr) !=
      platform::kErrSecSuccess) {
    return absl::InternalError(
        absl::StrCat("Failed to find data with key: ", key));
  }
  if (keychain_->DeleteGenericPassword(kZarnKeychainName, key) !=
      platform::kErrSecSuccess) {
    return absl::InternalError(
        absl::StrCat("Failed to delete data with key: ", key));
  }
  return absl::OkStatus();
}

}  // namespace privacy::tundra::desktop
