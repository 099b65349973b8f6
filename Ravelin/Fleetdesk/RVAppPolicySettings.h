#ifndef RAVELIN_FLEETDESK_RVAPPPOLICYSETTINGS_H_
#define RAVELIN_FLEETDESK_RVAPPPOLICYSETTINGS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// How the update agent may update: the model's numbering, which differs from
// the policy payload's.
enum RVUpdatePolicy : int64_t {
  RVUpdatePolicyEnabled = 0,
  RVUpdatePolicyAutomaticOnly = 1,
  RVUpdatePolicyManualOnly = 2,
  RVUpdatePolicyDisabled = 3,
};
// The update policy of a field that the policy does not set.
inline constexpr RVUpdatePolicy kRVUpdatePolicyNotSet =
    static_cast<RVUpdatePolicy>(-1);

// One application's update policy. A new object has every field unset.
class RVAppPolicySettings {
 public:
  static std::shared_ptr<RVAppPolicySettings> policySettings() {
    return std::make_shared<RVAppPolicySettings>();
  }

  RVUpdatePolicy updatePolicy() const { return updatePolicy_; }
  void setUpdatePolicy(RVUpdatePolicy policy) { updatePolicy_ = policy; }
  const std::optional<std::string>& targetVersionPrefix() const {
    return targetVersionPrefix_;
  }
  void setTargetVersionPrefix(std::optional<std::string> prefix) {
    targetVersionPrefix_ = std::move(prefix);
  }
  bool rollbackToTargetVersion() const { return rollbackToTargetVersion_; }
  void setRollbackToTargetVersion(bool rollback) {
    rollbackToTargetVersion_ = rollback;
  }
  const std::optional<std::string>& targetChannel() const {
    return targetChannel_;
  }
  void setTargetChannel(std::optional<std::string> channel) {
    targetChannel_ = std::move(channel);
  }
  // Whether the policy carried a rollback value at all.
  bool hasRollbackToTargetVersion() const {
    return hasRollbackToTargetVersion_;
  }
  void setHasRollbackToTargetVersion(bool has) {
    hasRollbackToTargetVersion_ = has;
  }

  // Whether the policy says anything for the application: an update policy,
  // a non-empty target version prefix or channel, or a rollback value.
  bool hasDefinedPolicyValues() const;

 private:
  RVUpdatePolicy updatePolicy_ = kRVUpdatePolicyNotSet;
  std::optional<std::string> targetVersionPrefix_;
  bool rollbackToTargetVersion_ = false;
  std::optional<std::string> targetChannel_;
  bool hasRollbackToTargetVersion_ = false;
};

#endif  // RAVELIN_FLEETDESK_RVAPPPOLICYSETTINGS_H_
