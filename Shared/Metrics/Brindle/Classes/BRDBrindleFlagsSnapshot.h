#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEFLAGSSNAPSHOT_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEFLAGSSNAPSHOT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleConfigurationFlag.h"
#include "Shared/Metrics/Brindle/Classes/Values/BRDBrindleExperimentTokens.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

// What a flag reader answers from: the flags of one package for one user at
// one configuration version, with the server token and experiment tokens that
// came with them. Immutable, so it may be read from any thread; a reader
// replaces its snapshot whole and never changes one in place.
//
// Typed reads answer the caller's default for a missing flag, and log and
// answer the default for a flag of another kind.
class BRDBrindleFlagsSnapshot final : public platform::Object {
 public:
  static constexpr absl::string_view kClassName = "BRDBrindleFlagsSnapshot";

  // initWithPackageName:serverToken:userID:experimentTokens:
  //     configurationVersion:flags:
  BRDBrindleFlagsSnapshot(
      std::string packageName, std::optional<std::string> serverToken,
      std::optional<std::string> userID,
      std::shared_ptr<const BRDBrindleExperimentTokens> tokens,
      int64_t configurationVersion,
      std::optional<BRDBrindleFlagsDictionary> flags)
      : package_name_(std::move(packageName)),
        server_token_(std::move(serverToken)),
        user_id_(std::move(userID)),
        flags_(std::move(flags)),
        tokens_(std::move(tokens)),
        configuration_version_(configurationVersion) {}

  // valueForFlagName:defaultValue: the stored value whatever its kind.
  std::optional<platform::Value> valueForFlagName(
      absl::string_view name,
      std::optional<platform::Value> defaultValue) const;
  // A string flag (kind 3).
  std::optional<std::string> stringForFlagName(
      absl::string_view name, std::optional<std::string> defaultValue) const;
  // A number flag (kinds 0, 1 and 2).
  std::optional<platform::Value> numberForFlagName(
      absl::string_view name,
      std::optional<platform::Value> defaultValue) const;
  // A bytes flag (kind 4).
  std::optional<std::string> dataForFlagName(
      absl::string_view name, std::optional<std::string> defaultValue) const;
  // A bytes flag holding a list record. A value that does not parse gives the
  // default without a log line; empty bytes are an empty list.
  std::optional<std::vector<std::string>> stringArrayForFlagName(
      absl::string_view name,
      std::optional<std::vector<std::string>> defaultValue) const;
  std::optional<std::vector<int64_t>> numberArrayForFlagName(
      absl::string_view name,
      std::optional<std::vector<int64_t>> defaultValue) const;

  const std::string& packageName() const { return package_name_; }
  const std::optional<std::string>& serverToken() const {
    return server_token_;
  }
  const std::optional<std::string>& userID() const { return user_id_; }
  // Absent and empty differ: an empty snapshot has no dictionary at all.
  const std::optional<BRDBrindleFlagsDictionary>& flags() const {
    return flags_;
  }
  const std::shared_ptr<const BRDBrindleExperimentTokens>& tokens() const {
    return tokens_;
  }
  int64_t configurationVersion() const { return configuration_version_; }

  absl::string_view class_name() const override { return kClassName; }
  bool isEqual(const platform::Object* other) const override;
  uint64_t hash() const override;
  std::string description() const override;

 private:
  // The flag of that name, or null.
  const BRDBrindleConfigurationFlag* Find(absl::string_view name) const;

  std::string package_name_;
  std::optional<std::string> server_token_;
  std::optional<std::string> user_id_;
  std::optional<BRDBrindleFlagsDictionary> flags_;
  std::shared_ptr<const BRDBrindleExperimentTokens> tokens_;
  int64_t configuration_version_;
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEFLAGSSNAPSHOT_H_
