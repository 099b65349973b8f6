/*
 * Keeps items in a map keyed by service and account, all under one mutex. Each item operation
 * first consults the failures registered through SetFailure and returns that status before
 * touching the map. set_max_password_size caps what Add and Modify accept.
 */
#include "platform/security/in_memory_keychain.h"

namespace platform {

OSStatus InMemoryKeychain::FindGenericPassword(absl::string_view service,
                                               absl::string_view account,
                                               std::string* password) {
  base::MutexLock lock(mutex_);
  // A registered failure overrides every other result, including kErrSecItemNotFound.
  if (OSStatus failure = FailureOfLocked(Operation::kFind)) return failure;
  auto it = items_.find(Key(service, account));
  if (it == items_.end()) return kErrSecItemNotFound;
  if (password != nullptr) *password = it->second;
  return kErrSecSuccess;
}

OSStatus InMemoryKeychain::AddGenericPassword(absl::string_view service,
                                              absl::string_view account,
                                              absl::string_view password) {
  base::MutexLock lock(mutex_);
  if (OSStatus failure = FailureOfLocked(Operation::kAdd)) return failure;
  // Size is checked before duplication here, so an oversized password for an existing item gives
  // kErrSecDataTooLarge. Modify checks existence first instead.
  if (password.size() > max_password_size_) return kErrSecDataTooLarge;
  // try_emplace never overwrites, so an existing item keeps its password.
  auto [it, added] =
      items_.try_emplace(Key(service, account), std::string(password));
  return added ? kErrSecSuccess : kErrSecDuplicateItem;
}

OSStatus InMemoryKeychain::ModifyGenericPassword(absl::string_view service,
                                                 absl::string_view account,
                                                 absl::string_view password) {
  base::MutexLock lock(mutex_);
  if (OSStatus failure = FailureOfLocked(Operation::kModify)) return failure;
  auto it = items_.find(Key(service, account));
  if (it == items_.end()) return kErrSecItemNotFound;
  if (password.size() > max_password_size_) return kErrSecDataTooLarge;
  it->second = std::string(password);
  return kErrSecSuccess;
}

OSStatus InMemoryKeychain::DeleteGenericPassword(absl::string_view service,
                                                 absl::string_view account) {
  base::MutexLock lock(mutex_);
  if (OSStatus failure = FailureOfLocked(Operation::kDelete)) return failure;
  return items_.erase(Key(service, account)) > 0 ? kErrSecSuccess
                                                 : kErrSecItemNotFound;
}

void InMemoryKeychain::SetFailure(Operation operation, OSStatus status) {
  base::MutexLock lock(mutex_);
  // Setting kErrSecSuccess clears the injected failure, so the operation behaves normally again.
  if (status == kErrSecSuccess) {
    failures_.erase(operation);
  } else {
    failures_[operation] = status;
  }
}

void InMemoryKeychain::set_max_password_size(size_t size) {
  base::MutexLock lock(mutex_);
  max_password_size_ = size;
}

size_t InMemoryKeychain::size() const {
  base::MutexLock lock(mutex_);
  return items_.size();
}

// Reads failures_ without locking. Every caller in this file already holds mutex_.
OSStatus InMemoryKeychain::FailureOfLocked(Operation operation) const {
  auto it = failures_.find(operation);
  return it == failures_.end() ? kErrSecSuccess : it->second;
}

}  // namespace platform
