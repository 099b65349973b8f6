#ifndef PLATFORM_XPC_XPC_VALUE_H_
#define PLATFORM_XPC_XPC_VALUE_H_

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "absl/strings/string_view.h"

namespace platform {

// One argument of a message between two processes: nothing (a nil object),
// a Boolean, a 64-bit integer, bytes or text. Text is always well-formed
// UTF-8; bytes are anything.
class XPCValue {
 public:
  enum class Kind : uint8_t {
    kNull = 0,
    kBool = 1,
    kInt64 = 2,
    kData = 3,
    kString = 4
  };

  XPCValue() = default;  // null
  static XPCValue Null() { return XPCValue(); }
  static XPCValue Bool(bool value) { return XPCValue(Kind::kBool, value); }
  static XPCValue Int64(int64_t value) { return XPCValue(Kind::kInt64, value); }
  static XPCValue Data(std::string bytes) {
    return XPCValue(Kind::kData, std::move(bytes));
  }
  // `text` must be well-formed UTF-8 (the frame reader refuses anything
  // else, so a sender that breaks this loses its connection).
  static XPCValue String(std::string text) {
    return XPCValue(Kind::kString, std::move(text));
  }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  // The contents; false, 0 or "" for a value of another kind.
  bool bool_value() const;
  int64_t int64_value() const;
  // Bytes of a data value, text of a string value.
  const std::string& bytes() const;

  friend bool operator==(const XPCValue& a, const XPCValue& b) {
    return a.kind_ == b.kind_ && a.value_ == b.value_;
  }

 private:
  template <typename T>
  XPCValue(Kind kind, T value) : kind_(kind), value_(std::move(value)) {}

  Kind kind_ = Kind::kNull;
  std::variant<std::monostate, bool, int64_t, std::string> value_;
};

// "null", "bool", "int64", "data" or "string".
absl::string_view XPCValueKindName(XPCValue::Kind kind);

// A call of one method of the other side's exported object: the method's
// selector and its arguments in order.
struct XPCMessage {
  std::string selector;
  std::vector<XPCValue> arguments;
};

}  // namespace platform

#endif  // PLATFORM_XPC_XPC_VALUE_H_
