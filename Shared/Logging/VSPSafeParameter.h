#ifndef SHARED_LOGGING_VSPSAFEPARAMETER_H_
#define SHARED_LOGGING_VSPSAFEPARAMETER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "absl/strings/string_view.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

// The data classification of a typed log parameter: the logging interface
// module's classification shifted by one, 0 being unclassified.
using VSPSafeParameterType = uint64_t;
inline constexpr VSPSafeParameterType VSPSafeParameterTypeUnclassified = 0;
inline constexpr VSPSafeParameterType VSPSafeParameterTypeNoUserData = 1;
inline constexpr VSPSafeParameterType VSPSafeParameterTypeServerKnownUserData =
    2;
inline constexpr VSPSafeParameterType
    VSPSafeParameterTypeNonTextualInteractionUserData = 3;
inline constexpr VSPSafeParameterType
    VSPSafeParameterTypeConfirmedUploadSafeUserData = 4;

// A typed parameter of a log line: a value with its data classification.
// Immutable; parameters compare by value. They live in std::shared_ptr (the
// subclasses' factories make them so).
class VSPSafeParameter : public platform::Object,
                         public std::enable_shared_from_this<VSPSafeParameter> {
 public:
  VSPSafeParameterType type() const { return type_; }
  // Whether the classification allows uploading: types 1 to 4.
  bool isUploadSafeType() const;

 protected:
  explicit VSPSafeParameter(VSPSafeParameterType type) : type_(type) {}

 private:
  const VSPSafeParameterType type_;
};

class VSPSafeStringParameter final : public VSPSafeParameter {
 public:
  static constexpr absl::string_view kClassName = "VSPSafeStringParameter";

  // parameterWithString:type: (initWithString:type: likewise).
  static std::shared_ptr<const VSPSafeStringParameter> parameterWithString(
      std::optional<std::string> string, VSPSafeParameterType type);

  const std::optional<std::string>& stringValue() const { return string_; }

  absl::string_view class_name() const override { return kClassName; }
  // The string itself ("(null)" for none), so "%@" prints the value.
  std::string description() const override;
  bool isEqual(const platform::Object* other) const override;
  uint64_t hash() const override;

  VSPSafeStringParameter(std::optional<std::string> string,
                         VSPSafeParameterType type)
      : VSPSafeParameter(type), string_(std::move(string)) {}

 private:
  const std::optional<std::string> string_;
};

class VSPSafeNumberParameter final : public VSPSafeParameter {
 public:
  static constexpr absl::string_view kClassName = "VSPSafeNumberParameter";

  // parameterWithNumber:type: (initWithNumber:type: likewise). `number` is a
  // number value (Boolean, integer or real), or none.
  static std::shared_ptr<const VSPSafeNumberParameter> parameterWithNumber(
      std::optional<platform::Value> number, VSPSafeParameterType type);

  const std::optional<platform::Value>& numberValue() const { return number_; }

  absl::string_view class_name() const override { return kClassName; }
  // The number in decimal ("(null)" for none).
  std::string description() const override;
  bool isEqual(const platform::Object* other) const override;
  uint64_t hash() const override;

  VSPSafeNumberParameter(std::optional<platform::Value> number,
                         VSPSafeParameterType type)
      : VSPSafeParameter(type), number_(std::move(number)) {}

 private:
  const std::optional<platform::Value> number_;
};

#endif  // SHARED_LOGGING_VSPSAFEPARAMETER_H_
