/*
 * Gives typed log parameters value semantics. The factories wrap each parameter in a shared
 * pointer, and description prints the value or "(null)". Equality needs the same concrete class,
 * the same classification and the same value. The hash adds the classification to a hash of the
 * value, so equal parameters hash alike.
 */
#include "Shared/Logging/VSPSafeParameter.h"

#include <cmath>
#include <functional>

// Unclassified (0) and any value above 4 are not upload-safe.
bool VSPSafeParameter::isUploadSafeType() const {
  return type_ >= VSPSafeParameterTypeNoUserData &&
         type_ <= VSPSafeParameterTypeConfirmedUploadSafeUserData;
}

std::shared_ptr<const VSPSafeStringParameter>
VSPSafeStringParameter::parameterWithString(std::optional<std::string> string,
                                            VSPSafeParameterType type) {
  return std::make_shared<const VSPSafeStringParameter>(std::move(string),
                                                        type);
}

std::string VSPSafeStringParameter::description() const {
  return string_.value_or("(null)");
}

bool VSPSafeStringParameter::isEqual(const platform::Object* other) const {
  if (other == this) return true;
  // The dynamic_cast keeps a string parameter from ever equalling a number parameter, even one of
  // the same type. Two absent strings are equal.
  const auto* parameter = dynamic_cast<const VSPSafeStringParameter*>(other);
  return parameter != nullptr && parameter->type() == type() &&
         parameter->string_ == string_;
}

uint64_t VSPSafeStringParameter::hash() const {
  // An absent string adds 0, so, for example, type 2 with no string hashes to 2. The unsigned sum
  // wraps modulo 2^64.
  return type() +
         (string_.has_value() ? std::hash<std::string>()(*string_) : 0);
}

std::shared_ptr<const VSPSafeNumberParameter>
VSPSafeNumberParameter::parameterWithNumber(
    std::optional<platform::Value> number, VSPSafeParameterType type) {
  return std::make_shared<const VSPSafeNumberParameter>(std::move(number),
                                                        type);
}

std::string VSPSafeNumberParameter::description() const {
  return number_.has_value() ? number_->description() : "(null)";
}

bool VSPSafeNumberParameter::isEqual(const platform::Object* other) const {
  if (other == this) return true;
  const auto* parameter = dynamic_cast<const VSPSafeNumberParameter*>(other);
  return parameter != nullptr && parameter->type() == type() &&
         parameter->number_ == number_;
}

uint64_t VSPSafeNumberParameter::hash() const {
  // With no number, the hash is the classification alone.
  if (!number_.has_value()) return type();
  // Numbers of equal value are equal whatever their kind, so integral values
  // hash as integers.
  const double value = number_->DoubleValue();
  // For example, 3 and 3.0 both hash to 3, while 2.5 goes through std::hash<double>. The 9.2e18
  // bound keeps the int64_t cast in range. NaN and infinities fail one of the two tests and are
  // hashed as doubles. A negative integral value wraps, so -1 becomes 2^64 - 1.
  const uint64_t value_hash =
      value == std::trunc(value) && std::fabs(value) < 9.2e18
          ? static_cast<uint64_t>(static_cast<int64_t>(value))
          : std::hash<double>()(value);
  return type() + value_hash;
}
