#ifndef PLATFORM_SECURITY_KEYCHAIN_H_
#define PLATFORM_SECURITY_KEYCHAIN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/strings/string_view.h"
#include "platform/security/os_status.h"

namespace platform {

// Result codes of keychain calls, numbered as the platform numbers them.
inline constexpr OSStatus kErrSecIO = -36;
inline constexpr OSStatus kErrSecParam = -50;
inline constexpr OSStatus kErrSecWritePermission = -61;
inline constexpr OSStatus kErrSecDuplicateItem = -25299;
inline constexpr OSStatus kErrSecItemNotFound = -25300;
inline constexpr OSStatus kErrSecDataTooLarge = -25302;
inline constexpr OSStatus kErrSecNoDefaultKeychain = -25307;

// The largest password a keychain item holds.
inline constexpr size_t kKeychainMaxPasswordSize = 1 << 20;

// A store of generic-password items, each named by a service and an account
// and holding password bytes. The keychain stores the bytes as given; it never
// logs them or puts them into a result other than a successful find.
// Implementations are thread-safe.
class Keychain {
 public:
  virtual ~Keychain() = default;

  // Copies the password of the item into `*password` (which may be null when
  // only the item's presence matters). kErrSecItemNotFound when there is none.
  virtual OSStatus FindGenericPassword(absl::string_view service,
                                       absl::string_view account,
                                       std::string* password) = 0;

  // Adds a new item. kErrSecDuplicateItem when one with that service and
  // account exists already (it is left as it was).
  virtual OSStatus AddGenericPassword(absl::string_view service,
                                      absl::string_view account,
                                      absl::string_view password) = 0;

  // Replaces the password of an existing item in one step: afterwards the item
  // holds either the old password or the new one, never neither, also when the
  // call fails. kErrSecItemNotFound when there is no such item.
  virtual OSStatus ModifyGenericPassword(absl::string_view service,
                                         absl::string_view account,
                                         absl::string_view password) = 0;

  // Removes the item. kErrSecItemNotFound when there is none.
  virtual OSStatus DeleteGenericPassword(absl::string_view service,
                                         absl::string_view account) = 0;
};

// The user's default keychain: what an installed provider gives, if one is
// installed; otherwise a FileKeychain in the folder named by the environment
// variable VANTOR_KEYCHAIN_DIR, or else in "vantor/keychain" under
// $XDG_DATA_HOME (default "$HOME/.local/share"). kErrSecNoDefaultKeychain when
// none of these is set or the folder cannot be used.
OSStatus KeychainCopyDefault(std::shared_ptr<Keychain>* keychain);

// Answers KeychainCopyDefault in place of the file keychain.
using KeychainProvider =
    std::function<OSStatus(std::shared_ptr<Keychain>* keychain)>;

// Installs `provider` (null goes back to the file keychain) and returns the
// one installed before.
KeychainProvider SetDefaultKeychainProvider(KeychainProvider provider);

// For its lifetime, makes `keychain` the default, or makes finding the default
// fail with `failure` (a test fixture member).
class ScopedDefaultKeychain {
 public:
  explicit ScopedDefaultKeychain(std::shared_ptr<Keychain> keychain);
  explicit ScopedDefaultKeychain(OSStatus failure);
  ~ScopedDefaultKeychain();
  ScopedDefaultKeychain(const ScopedDefaultKeychain&) = delete;
  ScopedDefaultKeychain& operator=(const ScopedDefaultKeychain&) = delete;

 private:
  KeychainProvider previous_;
};

}  // namespace platform

#endif  // PLATFORM_SECURITY_KEYCHAIN_H_
