#ifndef PLATFORM_FOUNDATION_KEYED_ARCHIVER_H_
#define PLATFORM_FOUNDATION_KEYED_ARCHIVER_H_

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

namespace platform {

class KeyedArchiver;
class KeyedUnarchiver;

// An object that can be archived by key and restored with secure coding. A
// codable class also provides
//   static constexpr absl::string_view kClassName; // its name in archives
//   static bool SupportsSecureCoding();                                      //
//   must answer true to be decoded static std::shared_ptr<Class>
//   InitWithCoder(const KeyedUnarchiver& c);  // null when the fields are
//   unusable
class Codable : public Object {
 public:
  virtual void EncodeWithCoder(KeyedArchiver& coder) const = 0;
};

template <typename T>
concept CodableClassType = std::derived_from<T, Codable> &&
    requires(const KeyedUnarchiver& coder) {
  { T::kClassName } -> std::convertible_to<absl::string_view>;
  { T::SupportsSecureCoding() } -> std::same_as<bool>;
  { T::InitWithCoder(coder) } -> std::convertible_to<std::shared_ptr<T>>;
};

// One class that a decoder may instantiate: the allowed-classes list of secure
// coding.
struct CodableClass {
  absl::string_view name;
  bool (*supports_secure_coding)();
  std::shared_ptr<Codable> (*init)(const KeyedUnarchiver& coder);

  template <CodableClassType T>
  static CodableClass Of() {
    return CodableClass{
        T::kClassName, &T::SupportsSecureCoding,
        [](const KeyedUnarchiver& coder) -> std::shared_ptr<Codable> {
          return T::InitWithCoder(coder);
        }};
  }
};

// Collects the keyed fields of one object. Keys beginning with "$" are reserved
// for the archive's own use.
class KeyedArchiver {
 public:
  void EncodeInteger(absl::string_view key, int64_t value) {
    Put(key, Value(value));
  }
  void EncodeBool(absl::string_view key, bool value) { Put(key, Value(value)); }
  void EncodeDouble(absl::string_view key, double value) {
    Put(key, Value(value));
  }
  void EncodeString(absl::string_view key, std::string value) {
    Put(key, Value(std::move(value)));
  }
  void EncodeData(absl::string_view key, std::string bytes) {
    Put(key, Value::FromData(std::move(bytes)));
  }
  void EncodeValue(absl::string_view key, Value value) {
    Put(key, std::move(value));
  }
  void EncodeObject(absl::string_view key, const Codable& object) {
    Put(key, EncodedObject(object));
  }

  // The archived form of `object` as a value: its fields and its class name
  // under "$class".
  static Value EncodedObject(const Codable& object);
  // The archive bytes of `root`.
  static std::string ArchivedDataWithRootObject(const Codable& root);

 private:
  void Put(absl::string_view key, Value value) {
    fields_.insert_or_assign(std::string(key), std::move(value));
  }

  Value::Dictionary fields_;
};

// Reads the keyed fields of one archived object. Missing or mistyped fields
// decode as 0, false or empty, as the platform's coder does; objects decode
// only when their class is in the allowed list and supports secure coding. A
// decoding that meets a refused object marks the whole archive as failed.
class KeyedUnarchiver {
 public:
  KeyedUnarchiver(const Value::Dictionary& fields,
                  absl::Span<const CodableClass> allowed)
      : fields_(fields), allowed_(allowed) {}

  bool ContainsValue(absl::string_view key) const {
    return Find(key) != nullptr;
  }
  int64_t DecodeInteger(absl::string_view key) const;
  bool DecodeBool(absl::string_view key) const;
  double DecodeDouble(absl::string_view key) const;
  std::string DecodeString(absl::string_view key) const;
  std::string DecodeData(absl::string_view key) const;
  // The raw value under `key`, or null.
  const Value* DecodeValue(absl::string_view key) const { return Find(key); }

  // The object under `key` if its class is T and T is allowed; null otherwise.
  template <CodableClassType T>
  std::shared_ptr<T> DecodeObjectOfClass(absl::string_view key) const {
    return std::static_pointer_cast<T>(
        DecodeObjectMatching(key, T::kClassName));
  }
  // An object under `key` of any allowed class; null otherwise.
  std::shared_ptr<Codable> DecodeObject(absl::string_view key) const {
    return DecodeObjectMatching(key, {});
  }
  // An object from its archived value (see KeyedArchiver::EncodedObject); null
  // when refused.
  std::shared_ptr<Codable> DecodeObjectFromValue(const Value& value) const;

  // Restores the root object of `archive`, allowing exactly the classes listed.
  // InvalidArgument for malformed bytes, a class that is not allowed, or fields
  // its class refuses.
  static absl::StatusOr<std::shared_ptr<Codable>> UnarchivedObjectOfClasses(
      absl::string_view archive, absl::Span<const CodableClass> allowed);
  template <CodableClassType T>
  static absl::StatusOr<std::shared_ptr<T>> UnarchivedObjectOfClass(
      absl::string_view archive) {
    const CodableClass allowed[] = {CodableClass::Of<T>()};
    absl::StatusOr<std::shared_ptr<Codable>> object =
        UnarchivedObjectOfClasses(archive, allowed);
    if (!object.ok()) return object.status();
    return std::static_pointer_cast<T>(*std::move(object));
  }

 private:
  const Value* Find(absl::string_view key) const;
  std::shared_ptr<Codable> DecodeObjectMatching(
      absl::string_view key, absl::string_view class_name) const;
  std::shared_ptr<Codable> Instantiate(const Value& value,
                                       absl::string_view class_name) const;

  const Value::Dictionary& fields_;
  absl::Span<const CodableClass> allowed_;
  mutable bool failed_ = false;
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_KEYED_ARCHIVER_H_
