#include "Ravelin/Fleetdesk/RVFleetdeskDeployment.h"

#include <mutex>
#include <utility>

#include "Ravelin/Fleetdesk/RVFleetdeskConstants.h"
#include "absl/strings/str_cat.h"

namespace fleetdesk {
namespace {

std::mutex& KeyMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

}  // namespace

std::string DefaultServerAddress() {
  return absl::StrCat("https://", kDefaultServerHost, "/fleetdesk/data/api");
}

std::optional<ScopedPolicyVerificationKey::Key>&
ScopedPolicyVerificationKey::Current() {  // guarded by KeyMutex()
  static auto* current = new std::optional<Key>;
  return *current;
}

std::string PolicyVerificationKey() {
  std::lock_guard<std::mutex> lock(KeyMutex());
  if (ScopedPolicyVerificationKey::Current().has_value()) {
    return ScopedPolicyVerificationKey::Current()->key;
  }
  return std::string(reinterpret_cast<const char*>(kRVPolicyVerificationKey),
                     kRVPolicyVerificationKeyLength);
}

std::string PolicyVerificationKeyHash() {
  std::lock_guard<std::mutex> lock(KeyMutex());
  if (ScopedPolicyVerificationKey::Current().has_value()) {
    return ScopedPolicyVerificationKey::Current()->hash;
  }
  return kBuiltInPolicyVerificationKeyHash;
}

ScopedPolicyVerificationKey::ScopedPolicyVerificationKey(std::string key,
                                                         std::string hash) {
  std::lock_guard<std::mutex> lock(KeyMutex());
  previous_ = std::exchange(Current(), Key{std::move(key), std::move(hash)});
}

ScopedPolicyVerificationKey::~ScopedPolicyVerificationKey() {
  std::lock_guard<std::mutex> lock(KeyMutex());
  Current() = std::move(previous_);
}

}  // namespace fleetdesk
