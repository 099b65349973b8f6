/*
 * Answers typed flag reads from one immutable snapshot. Every read finds the name through Find and
 * returns the caller's default when the flag or the whole dictionary is absent. It then checks the
 * stored kind against the kind the read expects, and on a mismatch logs one error line through
 * LogWrongType and returns the default. The list reads are built on dataForFlagName and then parse
 * the bytes as a list record. Equality and hashing cover the same fields, and the description
 * prints absent values explicitly.
 */
#include "Shared/Metrics/Brindle/Classes/BRDBrindleFlagsSnapshot.h"

#include <functional>

#include "Shared/Logging/VSPLogInternal.h"
#include "Shared/Metrics/Brindle/Classes/BRDStandardVSPLogMetadata.h"
#include "Shared/Metrics/Brindle/Classes/Values/Private/BRDValueSupport.h"
#include "Shared/Metrics/Brindle/param_lists.pb.h"
#include "platform/foundation/format.h"

namespace {

// Logs one error line with the standard metadata. kTypes marks the single format argument as an
// object, so `%@` takes the flag name; the count 1 must match the one argument passed.
void LogWrongType(const char* function, int line, const char* format,
                  absl::string_view name) {
  static constexpr int kTypes[] = {VSPLogParameterTypeObject};
  VSPLogInternal(VSPLogLevelError, __FILE__, function, line,
                 BRDStandardVSPLogMetadata(), 1, kTypes, format, name);
}

}  // namespace

const BRDBrindleConfigurationFlag* BRDBrindleFlagsSnapshot::Find(
    absl::string_view name) const {
  // A snapshot with no dictionary at all answers every name as missing, so each typed read gives
  // its default.
  if (!flags_.has_value()) return nullptr;
  auto found = flags_->find(name);
  // The pointer points into flags_, so it stays valid only as long as this snapshot does.
  return found == flags_->end() ? nullptr : &found->second;
}

std::optional<platform::Value> BRDBrindleFlagsSnapshot::valueForFlagName(
    absl::string_view name, std::optional<platform::Value> defaultValue) const {
  const BRDBrindleConfigurationFlag* flag = Find(name);
  // No kind check here: any stored value comes back as it is.
  if (flag == nullptr) return defaultValue;
  return flag->value();
}

std::optional<std::string> BRDBrindleFlagsSnapshot::stringForFlagName(
    absl::string_view name, std::optional<std::string> defaultValue) const {
  const BRDBrindleConfigurationFlag* flag = Find(name);
  if (flag == nullptr) return defaultValue;
  if (flag->valueType() != BRDBrindleFlagValueTypeString) {
    LogWrongType(__func__, __LINE__, "Flag %@ is not of type string!", name);
    return defaultValue;
  }
  // A string flag whose value is absent, or whose value gives no string, answers nullopt and not
  // the caller's default.
  const std::string* text =
      flag->value().has_value() ? flag->value()->string_value() : nullptr;
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::optional<platform::Value> BRDBrindleFlagsSnapshot::numberForFlagName(
    absl::string_view name, std::optional<platform::Value> defaultValue) const {
  const BRDBrindleConfigurationFlag* flag = Find(name);
  if (flag == nullptr) return defaultValue;
  const BRDBrindleFlagValueType type = flag->valueType();
  // Integer, boolean and double all pass, and the stored Value is returned unchanged, so a boolean
  // true read with IntegerValue gives 1.
  if (type != BRDBrindleFlagValueTypeInteger &&
      type != BRDBrindleFlagValueTypeBoolean &&
      type != BRDBrindleFlagValueTypeDouble) {
    LogWrongType(__func__, __LINE__, "Flag %@ is not a number!", name);
    return defaultValue;
  }
  return flag->value();
}

std::optional<std::string> BRDBrindleFlagsSnapshot::dataForFlagName(
    absl::string_view name, std::optional<std::string> defaultValue) const {
  const BRDBrindleConfigurationFlag* flag = Find(name);
  if (flag == nullptr) return defaultValue;
  if (flag->valueType() != BRDBrindleFlagValueTypeBytes) {
    LogWrongType(__func__, __LINE__, "Flag %@ is not of type bytes!", name);
    return defaultValue;
  }
  // As with strings, a bytes flag without usable bytes answers nullopt, not the default.
  const std::string* bytes =
      flag->value().has_value() ? flag->value()->data_value() : nullptr;
  if (bytes == nullptr) return std::nullopt;
  return *bytes;
}

std::optional<std::vector<std::string>>
BRDBrindleFlagsSnapshot::stringArrayForFlagName(
    absl::string_view name,
    std::optional<std::vector<std::string>> defaultValue) const {
  // The inner default is nullopt, so a missing flag, a flag of another kind and a flag with no
  // bytes all fall through to the caller's default. Only the wrong-kind case logs, and it logs
  // once, inside dataForFlagName.
  std::optional<std::string> bytes = dataForFlagName(name, std::nullopt);
  if (!bytes.has_value()) return defaultValue;
  experiments::proto::StringListParam list;
  // Zero bytes parse as a list with no elements, so an empty value yields an empty vector. Bytes
  // that fail to parse give the default with no log line.
  if (!list.ParseFromString(*bytes)) return defaultValue;
  return std::vector<std::string>(list.element().begin(), list.element().end());
}

std::optional<std::vector<int64_t>>
BRDBrindleFlagsSnapshot::numberArrayForFlagName(
    absl::string_view name,
    std::optional<std::vector<int64_t>> defaultValue) const {
  std::optional<std::string> bytes = dataForFlagName(name, std::nullopt);
  if (!bytes.has_value()) return defaultValue;
  experiments::proto::Int64ListParam list;
  if (!list.ParseFromString(*bytes)) return defaultValue;
  return std::vector<int64_t>(list.element().begin(), list.element().end());
}

// Identity short-cuts. A null or foreign object fails the dynamic_cast and compares unequal.
// flags_ is compared as a std::optional, so an absent dictionary never equals an empty one.
bool BRDBrindleFlagsSnapshot::isEqual(const platform::Object* other) const {
  if (other == this) return true;
  const auto* that = dynamic_cast<const BRDBrindleFlagsSnapshot*>(other);
  if (that == nullptr) return false;
  return package_name_ == that->package_name_ &&
         server_token_ == that->server_token_ && user_id_ == that->user_id_ &&
         BRDBrindleAreEqualOrBothNil(tokens_.get(), that->tokens_.get()) &&
         configuration_version_ == that->configuration_version_ &&
         flags_ == that->flags_;
}

// Chains the same fields isEqual compares, seeded with the package name's std::hash, so snapshots
// that compare equal also hash equal.
uint64_t BRDBrindleFlagsSnapshot::hash() const {
  uint64_t hash = std::hash<std::string>{}(package_name_);
  hash = brd_internal::HashChain(hash, brd_internal::HashString(server_token_));
  hash = brd_internal::HashChain(hash, brd_internal::HashString(user_id_));
  hash = brd_internal::HashChain(hash, platform::ObjectHash(tokens_.get()));
  hash = brd_internal::HashChain(hash,
                                 static_cast<uint64_t>(configuration_version_));
  return brd_internal::HashChain(hash, brd_internal::HashFlags(flags_));
}

// Optional strings go through DescribeString and the dictionary through DescribeFlags; for an
// absent value these print `(null)`, as the tests match. The version is printed with `%lld`.
std::string BRDBrindleFlagsSnapshot::description() const {
  return platform::StringWithFormat(
      "<%@ %p>: {\n  packageName: \"%@\"\n  userID: \"%@\"\n  serverToken: "
      "\"%@\"\n  tokens: \"%@\"\n  configurationVersion: \"%lld\"\n  flags: "
      "%@\n}",
      class_name(), static_cast<const void*>(this), package_name_,
      brd_internal::DescribeString(user_id_),
      brd_internal::DescribeString(server_token_), tokens_,
      configuration_version_, brd_internal::DescribeFlags(flags_));
}
