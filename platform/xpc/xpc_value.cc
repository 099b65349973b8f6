/*
 * Each accessor reads the variant by type with std::get_if, so a value of another kind yields
 * false, 0 or an empty string instead of failing.
 */
#include "platform/xpc/xpc_value.h"

namespace platform {

bool XPCValue::bool_value() const {
  const bool* value = std::get_if<bool>(&value_);
  return value != nullptr && *value;
}

int64_t XPCValue::int64_value() const {
  const int64_t* value = std::get_if<int64_t>(&value_);
  return value != nullptr ? *value : 0;
}

const std::string& XPCValue::bytes() const {
  // Allocated once and never freed, so the returned reference stays valid for the whole program,
  // even during static destruction.
  static const std::string* const kEmpty = new std::string();
  const std::string* value = std::get_if<std::string>(&value_);
  return value != nullptr ? *value : *kEmpty;
}

absl::string_view XPCValueKindName(XPCValue::Kind kind) {
  switch (kind) {
    case XPCValue::Kind::kNull:
      return "null";
    case XPCValue::Kind::kBool:
      return "bool";
    case XPCValue::Kind::kInt64:
      return "int64";
    case XPCValue::Kind::kData:
      return "data";
    case XPCValue::Kind::kString:
      return "string";
  }
  return "unknown";
}

}  // namespace platform
