#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLECONFIGURATIONFLAG_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLECONFIGURATIONFLAG_H_

#include <cstdint>
#include <optional>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

// The kind of value a flag holds.
using BRDBrindleFlagValueType = int64_t;
// A number holding a signed 64-bit integer.
inline constexpr BRDBrindleFlagValueType BRDBrindleFlagValueTypeInteger = 0;
// A number holding 0 or 1.
inline constexpr BRDBrindleFlagValueType BRDBrindleFlagValueTypeBoolean = 1;
// A number holding a double.
inline constexpr BRDBrindleFlagValueType BRDBrindleFlagValueTypeDouble = 2;
inline constexpr BRDBrindleFlagValueType BRDBrindleFlagValueTypeString = 3;
inline constexpr BRDBrindleFlagValueType BRDBrindleFlagValueTypeBytes = 4;

// One flag of a configuration: its name, its value (a number for the integer,
// Boolean and double kinds, a string, or bytes as platform data) and the kind.
// Immutable; compared by value.
class BRDBrindleConfigurationFlag final : public platform::Object {
 public:
  static constexpr absl::string_view kClassName = "BRDBrindleConfigurationFlag";

  // initWithName:value:valueType:
  BRDBrindleConfigurationFlag(std::optional<std::string> name,
                              std::optional<platform::Value> value,
                              BRDBrindleFlagValueType valueType)
      : name_(std::move(name)),
        value_(std::move(value)),
        value_type_(valueType) {}

  const std::optional<std::string>& name() const { return name_; }
  const std::optional<platform::Value>& value() const { return value_; }
  BRDBrindleFlagValueType valueType() const { return value_type_; }

  absl::string_view class_name() const override { return kClassName; }
  // Name equal or absent on both sides, the same kind, value equal or absent on
  // both sides.
  bool isEqual(const platform::Object* other) const override;
  // 31-multiplier chain over the name's hash, the kind and the value's hash.
  uint64_t hash() const override;
  // Flag: name:"<name>" value:<value> valueType:<kind>
  std::string description() const override;

  friend bool operator==(const BRDBrindleConfigurationFlag& a,
                         const BRDBrindleConfigurationFlag& b) {
    return a.isEqual(&b);
  }

 private:
  std::optional<std::string> name_;
  std::optional<platform::Value> value_;
  BRDBrindleFlagValueType value_type_;
};

// Flags by name.
using BRDBrindleFlagsDictionary =
    absl::flat_hash_map<std::string, BRDBrindleConfigurationFlag>;

namespace brd_internal {
// The platform's hash of a dictionary: its number of entries.
inline uint64_t HashFlags(
    const std::optional<BRDBrindleFlagsDictionary>& flags) {
  return flags.has_value() ? flags->size() : 0;
}
// The platform's text of a dictionary, keys in order:
// "{\n    name = \"Flag: ...\";\n}", or "(null)".
std::string DescribeFlags(
    const std::optional<BRDBrindleFlagsDictionary>& flags);
}  // namespace brd_internal

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLECONFIGURATIONFLAG_H_
