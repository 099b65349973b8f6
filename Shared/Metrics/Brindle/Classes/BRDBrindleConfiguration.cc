/*
 * Builds, compares, hashes and describes a configuration. The constructor turns an empty flags
 * dictionary into none. isEqual compares all five fields, hash chains the same five in a fixed
 * order, and description prints them.
 */
#include "Shared/Metrics/Brindle/Classes/BRDBrindleConfiguration.h"

#include "Shared/Metrics/Brindle/Classes/Values/Private/BRDValueSupport.h"
#include "platform/foundation/format.h"

BRDBrindleConfiguration::BRDBrindleConfiguration(
    std::optional<BRDBrindleFlagsDictionary> flags,
    std::optional<std::string> serverToken, std::optional<std::string> userID,
    std::shared_ptr<const BRDBrindleExperimentTokens> tokens,
    int64_t configurationVersion)
    : server_token_(std::move(serverToken)),
      user_id_(std::move(userID)),
      tokens_(std::move(tokens)),
      configuration_version_(configurationVersion) {
  // Storing an empty dictionary as none makes a configuration built with {} equal to, and hash
  // like, one built with no flags.
  if (flags.has_value() && !flags->empty()) flags_ = std::move(flags);
}

bool BRDBrindleConfiguration::isEqual(const platform::Object* other) const {
  if (other == this) return true;
  const auto* that = dynamic_cast<const BRDBrindleConfiguration*>(other);
  if (that == nullptr) return false;
  // The tokens compare through BRDBrindleAreEqualOrBothNil, so two configurations without tokens
  // are equal on that field.
  return flags_ == that->flags_ && server_token_ == that->server_token_ &&
         user_id_ == that->user_id_ &&
         BRDBrindleAreEqualOrBothNil(tokens_.get(), that->tokens_.get()) &&
         configuration_version_ == that->configuration_version_;
}

uint64_t BRDBrindleConfiguration::hash() const {
  // The hash chains the same fields that isEqual compares, starting from the flags hash and ending
  // with the version cast to unsigned.
  uint64_t hash = brd_internal::HashFlags(flags_);
  hash = brd_internal::HashChain(hash, brd_internal::HashString(server_token_));
  hash = brd_internal::HashChain(hash, brd_internal::HashString(user_id_));
  hash = brd_internal::HashChain(hash, platform::ObjectHash(tokens_.get()));
  return brd_internal::HashChain(hash,
                                 static_cast<uint64_t>(configuration_version_));
}

std::string BRDBrindleConfiguration::description() const {
  return platform::StringWithFormat(
      "Configuration: userID:%@ serverToken:\"%@\" tokens:\"%@\" flags:%@ "
      "configurationVersion:%lld",
      brd_internal::DescribeString(user_id_),
      brd_internal::DescribeString(server_token_), tokens_,
      brd_internal::DescribeFlags(flags_), configuration_version_);
}
