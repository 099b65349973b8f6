#ifndef PLATFORM_SECURITY_IN_MEMORY_KEYCHAIN_H_
#define PLATFORM_SECURITY_IN_MEMORY_KEYCHAIN_H_

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"
#include "platform/security/keychain.h"

namespace platform {

// A keychain that lives in memory, for tests, with hooks that make any
// operation fail with a chosen code.
class InMemoryKeychain final : public Keychain {
 public:
  enum class Operation { kFind, kAdd, kModify, kDelete };

  OSStatus FindGenericPassword(absl::string_view service,
                               absl::string_view account,
                               std::string* password) override;
  OSStatus AddGenericPassword(absl::string_view service,
                              absl::string_view account,
                              absl::string_view password) override;
  OSStatus ModifyGenericPassword(absl::string_view service,
                                 absl::string_view account,
                                 absl::string_view password) override;
  OSStatus DeleteGenericPassword(absl::string_view service,
                                 absl::string_view account) override;

  // From now on `operation` fails with `status` and changes nothing;
  // kErrSecSuccess ends that.
  void SetFailure(Operation operation, OSStatus status);
  // Passwords longer than `size` are refused with kErrSecDataTooLarge.
  void set_max_password_size(size_t size);

  // How many items there are.
  size_t size() const;

 private:
  using Key = std::pair<std::string, std::string>;  // service, account

  // The injected failure of `operation`, or kErrSecSuccess.
  OSStatus FailureOfLocked(Operation operation) const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  mutable base::Mutex mutex_;
  std::map<Key, std::string> items_ ABSL_GUARDED_BY(mutex_);
  std::map<Operation, OSStatus> failures_ ABSL_GUARDED_BY(mutex_);
  size_t max_password_size_ ABSL_GUARDED_BY(mutex_) = kKeychainMaxPasswordSize;
};

}  // namespace platform

#endif  // PLATFORM_SECURITY_IN_MEMORY_KEYCHAIN_H_
