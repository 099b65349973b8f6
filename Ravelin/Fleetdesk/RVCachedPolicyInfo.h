#ifndef RAVELIN_FLEETDESK_RVCACHEDPOLICYINFO_H_
#define RAVELIN_FLEETDESK_RVCACHEDPOLICYINFO_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "absl/strings/string_view.h"

// The signing-key record that carries the policy signing key from one policy
// refresh to the next: the key, its version as the server numbers it, and
// the timestamp of the reply that brought it. A new record has every field
// unset (version -1, no key, timestamp 0).
class RVCachedPolicyInfo {
 public:
  static std::shared_ptr<RVCachedPolicyInfo> cachedPolicyInfo() {
    return std::make_shared<RVCachedPolicyInfo>();
  }

  // The record of a stored PolicyFetchResponse (`data`, its serialization)
  // that brought key-rotation data; no signature is checked again. Nothing,
  // after an error line, when the response or the data in it do not parse, or
  // it lacks the policy's timestamp or the key-verification data.
  static std::shared_ptr<RVCachedPolicyInfo> parseFromData(
      absl::string_view data);

  int32_t versionOfNewPublicKey() const { return versionOfNewPublicKey_; }
  void setVersionOfNewPublicKey(int32_t version) {
    versionOfNewPublicKey_ = version;
  }
  const std::optional<std::string>& theNewPublicKey() const {
    return theNewPublicKey_;
  }
  void setTheNewPublicKey(std::optional<std::string> key) {
    theNewPublicKey_ = std::move(key);
  }
  int64_t timestamp() const { return timestamp_; }
  void setTimestamp(int64_t timestamp) { timestamp_ = timestamp; }

 private:
  int32_t versionOfNewPublicKey_ = -1;
  std::optional<std::string> theNewPublicKey_;
  int64_t timestamp_ = 0;
};

#endif  // RAVELIN_FLEETDESK_RVCACHEDPOLICYINFO_H_
