#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLECONFIGURATION_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLECONFIGURATION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleConfigurationFlag.h"
#include "Shared/Metrics/Brindle/Classes/Values/BRDBrindleExperimentTokens.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/object.h"

// What the flag store hands to readers: the flags of one package for one user,
// with the server token, the experiment tokens and the server's configuration
// version. Immutable; compared by value.
class BRDBrindleConfiguration final : public platform::Object {
 public:
  static constexpr absl::string_view kClassName = "BRDBrindleConfiguration";

  // initWithAllFlagsDictionary:serverToken:userID:tokens:configurationVersion:
  // An empty dictionary is kept as none.
  BRDBrindleConfiguration(
      std::optional<BRDBrindleFlagsDictionary> flags,
      std::optional<std::string> serverToken, std::optional<std::string> userID,
      std::shared_ptr<const BRDBrindleExperimentTokens> tokens,
      int64_t configurationVersion);

  const std::optional<BRDBrindleFlagsDictionary>& flags() const {
    return flags_;
  }
  const std::optional<std::string>& serverToken() const {
    return server_token_;
  }
  // The obfuscated account id; empty for the logged-out user.
  const std::optional<std::string>& userID() const { return user_id_; }
  const std::shared_ptr<const BRDBrindleExperimentTokens>& tokens() const {
    return tokens_;
  }
  int64_t configurationVersion() const { return configuration_version_; }

  absl::string_view class_name() const override { return kClassName; }
  bool isEqual(const platform::Object* other) const override;
  uint64_t hash() const override;
  // Configuration: userID:<user> serverToken:"<token>" tokens:"<tokens>"
  // flags:<flags> configurationVersion:<version>
  std::string description() const override;

 private:
  std::optional<BRDBrindleFlagsDictionary> flags_;
  std::optional<std::string> server_token_;
  std::optional<std::string> user_id_;
  std::shared_ptr<const BRDBrindleExperimentTokens> tokens_;
  int64_t configuration_version_;
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLECONFIGURATION_H_
