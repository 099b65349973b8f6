#ifndef SHARED_LOGGING_VSPLOGCONSTANTSTRING_H_
#define SHARED_LOGGING_VSPLOGCONSTANTSTRING_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"
#include "platform/foundation/object.h"

// A string that carries a log line's constant format. It holds its own copy of
// the text; length and characters count the text's bytes, as the platform's
// strings here are UTF-8. Immutable; equal to any constant string with the same
// text.
class VSPLogConstantString final : public platform::Object {
 public:
  static constexpr absl::string_view kClassName = "VSPLogConstantString";

  // initWithConstantString:
  explicit VSPLogConstantString(absl::string_view constantString)
      : string_(constantString) {}

  const std::string& string() const { return string_; }
  size_t length() const { return string_.size(); }
  // The character at `index`, which must be below length().
  char characterAtIndex(size_t index) const { return string_[index]; }
  // getCharacters:range: the characters of [location, location + length),
  // clamped to the string.
  std::string getCharacters(size_t location, size_t length) const;

  absl::string_view class_name() const override { return kClassName; }
  std::string description() const override { return string_; }
  bool isEqual(const platform::Object* other) const override;
  uint64_t hash() const override;

 private:
  const std::string string_;
};

#endif  // SHARED_LOGGING_VSPLOGCONSTANTSTRING_H_
