/*
 * Holds what ties the library to one deployment: the default server address and the policy
 * verification key with its identifier. A ScopedPolicyVerificationKey can swap in another key and
 * identifier for its lifetime. The swapped-in pair lives in one process-wide optional, guarded by
 * one mutex. Both readers take that mutex and fall back to the built-in key and identifier while
 * the optional is empty.
 */
#include "Ravelin/Fleetdesk/RVFleetdeskDeployment.h"

#include <utility>

#include "Ravelin/Fleetdesk/RVFleetdeskConstants.h"
#include "absl/strings/str_cat.h"

namespace fleetdesk {

std::string DefaultServerAddress() {
  return absl::StrCat("https://", kDefaultServerHost, "/fleetdesk/data/api");
}

base::Mutex& ScopedPolicyVerificationKey::CurrentMutex() {
  // Allocated once and never destroyed, so the mutex stays usable while other static objects are
  // torn down.
  static auto* mutex = new base::Mutex;
  return *mutex;
}

std::optional<ScopedPolicyVerificationKey::Key>&
ScopedPolicyVerificationKey::Current() {
  static auto* current = new std::optional<Key>;
  return *current;
}

std::string PolicyVerificationKey() {
  base::MutexLock lock(ScopedPolicyVerificationKey::CurrentMutex());
  if (ScopedPolicyVerificationKey::Current().has_value()) {
    return ScopedPolicyVerificationKey::Current()->key;
  }
  return std::string(reinterpret_cast<const char*>(kRVPolicyVerificationKey),
                     kRVPolicyVerificationKeyLength);
}

std::string PolicyVerificationKeyHash() {
  base::MutexLock lock(ScopedPolicyVerificationKey::CurrentMutex());
  if (ScopedPolicyVerificationKey::Current().has_value()) {
    return ScopedPolicyVerificationKey::Current()->hash;
  }
  return kBuiltInPolicyVerificationKeyHash;
}

ScopedPolicyVerificationKey::ScopedPolicyVerificationKey(std::string key,
                                                         std::string hash) {
  base::MutexLock lock(ScopedPolicyVerificationKey::CurrentMutex());
  // Saves whatever was current, either nothing or an outer scope's pair, for the destructor to put
  // back. Nested scopes therefore have to end in reverse order of creation.
  previous_ = std::exchange(Current(), Key{std::move(key), std::move(hash)});
}

ScopedPolicyVerificationKey::~ScopedPolicyVerificationKey() {
  base::MutexLock lock(ScopedPolicyVerificationKey::CurrentMutex());
  Current() = std::move(previous_);
}

}  // namespace fleetdesk
