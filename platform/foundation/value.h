#ifndef PLATFORM_FOUNDATION_VALUE_H_
#define PLATFORM_FOUNDATION_VALUE_H_

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/time/time.h"

namespace platform {

// A property-list value: Boolean, integer, real, string, data, date, array or
// dictionary. It carries the tunnel's start options, Info.plist contents, debug
// dictionaries and the change records of key-value observation.
//
// Booleans, integers and reals are all numbers: the typed accessors convert
// between them the way the platform's number objects do (a number is true when
// non-zero), numbers of equal value compare equal whatever their kind, and
// conversions that would overflow saturate instead of being undefined.
class Value {
 public:
  enum class Kind {
    kBool,
    kInteger,
    kReal,
    kString,
    kData,
    kDate,
    kArray,
    kDictionary
  };
  using Array = std::vector<Value>;
  using Dictionary = std::map<std::string, Value, std::less<>>;

  // The integer 0.
  Value() : v_(int64_t{0}) {}
  Value(bool b)
      : v_(b) {
  }  // NOLINT: values convert implicitly, as literals in dictionaries
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T i)
      : v_(ClampInteger(i)) {}  // NOLINT
  Value(double d) : v_(d) {}    // NOLINT
  // A null pointer reads as "".
  Value(const char* s) : v_(std::string(s != nullptr ? s : "")) {}  // NOLINT
  Value(std::string s) : v_(std::move(s)) {}                        // NOLINT
  Value(absl::string_view s) : v_(std::string(s)) {}                // NOLINT
  Value(absl::Time date) : v_(date) {}                              // NOLINT
  Value(Array array) : v_(std::move(array)) {}                      // NOLINT
  Value(Dictionary dictionary) : v_(std::move(dictionary)) {}       // NOLINT
  // Data is made explicitly, since it is bytes like a string.
  static Value FromData(std::string bytes) {
    return Value(DataBytes{std::move(bytes)});
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_number() const {
    return kind() == Kind::kBool || kind() == Kind::kInteger ||
           kind() == Kind::kReal;
  }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_data() const { return kind() == Kind::kData; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_dictionary() const { return kind() == Kind::kDictionary; }

  // Number conversions. Strings convert by their leading text ("42abc" is 42; "
  // yes" is true; anything starting with Y, y, T, t or a non-zero digit is
  // true); other kinds give false or 0.
  bool BoolValue() const;
  int64_t IntegerValue() const;
  // The low 32 bits of an integer, as the platform's numbers give them; a real
  // is truncated and saturated.
  int32_t Int32Value() const;
  double DoubleValue() const;

  // The contents of one kind, or null when the value is of another kind.
  const std::string* string_value() const {
    return std::get_if<std::string>(&v_);
  }
  const std::string* data_value() const;
  std::optional<absl::Time> date_value() const;
  const Array* array() const { return std::get_if<Array>(&v_); }
  Array* mutable_array() { return std::get_if<Array>(&v_); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&v_); }
  Dictionary* mutable_dictionary() { return std::get_if<Dictionary>(&v_); }

  // The entry under `key` of a dictionary; null when absent or when this is no
  // dictionary.
  const Value* Find(absl::string_view key) const;

  // Human-readable text: numbers in decimal (Booleans as 1 and 0), strings as
  // they are, data as hex, dates in UTC, arrays "( ... )" and dictionaries "{
  // key = value; }" over indented lines.
  std::string description() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  struct DataBytes {
    std::string bytes;
    friend bool operator==(const DataBytes&, const DataBytes&) = default;
  };
  explicit Value(DataBytes data) : v_(std::move(data)) {}

  template <std::integral T>
  static int64_t ClampInteger(T i) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
      return i > static_cast<T>(INT64_MAX) ? INT64_MAX
                                           : static_cast<int64_t>(i);
    } else {
      return static_cast<int64_t>(i);
    }
  }

  void Describe(std::string& out, int indent, bool nested) const;

  // The alternatives are in Kind's order.
  std::variant<bool, int64_t, double, std::string, DataBytes, absl::Time, Array,
               Dictionary>
      v_;
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_VALUE_H_
