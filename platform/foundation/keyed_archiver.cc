/*
 * Turns Codable objects into dictionary Values tagged with their class name, and back again.
 * KeyedArchiver collects one object's fields, storing nested objects as nested dictionaries, and
 * EncodeValue serializes the resulting tree. KeyedUnarchiver reads one object's dictionary; for
 * each nested object it builds a child unarchiver over that object's fields with the same
 * allowed-class list. A refusal sets failed_ on the unarchiver where it happens, and the parent
 * treats a child that failed as refused, so one bad leaf makes the root decode return null.
 */
#include "platform/foundation/keyed_archiver.h"

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "platform/foundation/value_coding.h"

namespace platform {
namespace {

constexpr absl::string_view kClassKey = "$class";

}  // namespace

Value KeyedArchiver::EncodedObject(const Codable& object) {
  KeyedArchiver archiver;
  object.EncodeWithCoder(archiver);
  // $class is written after EncodeWithCoder, so it replaces any field the object stored under that
  // key, and the name always comes from class_name().
  archiver.fields_.insert_or_assign(std::string(kClassKey),
                                    Value(object.class_name()));
  return Value(std::move(archiver.fields_));
}

std::string KeyedArchiver::ArchivedDataWithRootObject(const Codable& root) {
  return ::platform::EncodeValue(EncodedObject(root));
}

// Every Decode method looks keys up here; the typed decoders turn a null result for a missing key
// into 0, false or empty.
const Value* KeyedUnarchiver::Find(absl::string_view key) const {
  auto it = fields_.find(key);
  return it != fields_.end() ? &it->second : nullptr;
}

int64_t KeyedUnarchiver::DecodeInteger(absl::string_view key) const {
  const Value* value = Find(key);
  return value != nullptr && value->is_number() ? value->IntegerValue() : 0;
}

bool KeyedUnarchiver::DecodeBool(absl::string_view key) const {
  const Value* value = Find(key);
  return value != nullptr && value->is_number() && value->BoolValue();
}

double KeyedUnarchiver::DecodeDouble(absl::string_view key) const {
  const Value* value = Find(key);
  return value != nullptr && value->is_number() ? value->DoubleValue() : 0;
}

std::string KeyedUnarchiver::DecodeString(absl::string_view key) const {
  const Value* value = Find(key);
  return value != nullptr && value->is_string() ? *value->string_value()
                                                : std::string();
}

std::string KeyedUnarchiver::DecodeData(absl::string_view key) const {
  const Value* value = Find(key);
  return value != nullptr && value->is_data() ? *value->data_value()
                                              : std::string();
}

std::shared_ptr<Codable> KeyedUnarchiver::DecodeObjectMatching(
    absl::string_view key, absl::string_view class_name) const {
  const Value* value = Find(key);
  // A missing key gives null without setting failed_, unlike a present value that is refused.
  if (value == nullptr) return nullptr;
  return Instantiate(*value, class_name);
}

std::shared_ptr<Codable> KeyedUnarchiver::DecodeObjectFromValue(
    const Value& value) const {
  return Instantiate(value, {});
}

std::shared_ptr<Codable> KeyedUnarchiver::Instantiate(
    const Value& value, absl::string_view class_name) const {
  const Value::Dictionary* fields = value.dictionary();
  const Value* name = value.Find(kClassKey);
  // A value is refused, and failed_ set, unless it is a dictionary with a string $class whose name
  // matches class_name exactly when one is given; an empty class_name accepts any allowed class.
  if (fields == nullptr || name == nullptr || !name->is_string() ||
      (!class_name.empty() && *name->string_value() != class_name)) {
    failed_ = true;
    return nullptr;
  }
  // Only the first entry with a matching name counts: if it lacks secure coding or its init fails,
  // the loop breaks rather than trying a later entry of the same name. With allowed {A} and an
  // archived class B, no entry matches, the loop ends, and the result is null with failed_ set.
  for (const CodableClass& allowed : allowed_) {
    if (allowed.name != *name->string_value()) continue;
    if (!allowed.supports_secure_coding()) break;
    KeyedUnarchiver nested(*fields, allowed_);
    std::shared_ptr<Codable> object = allowed.init(nested);
    // A null result, or any refusal inside the nested unarchiver, rejects this object as well.
    if (object == nullptr || nested.failed_) break;
    return object;
  }
  failed_ = true;
  return nullptr;
}

absl::StatusOr<std::shared_ptr<Codable>>
KeyedUnarchiver::UnarchivedObjectOfClasses(
    absl::string_view archive, absl::Span<const CodableClass> allowed) {
  absl::StatusOr<Value> root = ::platform::DecodeValue(archive);
  if (!root.ok()) return root.status();
  // The root unarchiver reads no fields of its own and only instantiates the root value, so an
  // empty static dictionary gives its reference member something to bind to.
  static const Value::Dictionary kNoFields;
  KeyedUnarchiver unarchiver(kNoFields, allowed);
  std::shared_ptr<Codable> object = unarchiver.DecodeObjectFromValue(*root);
  if (object == nullptr) {
    const Value* name = root->Find(kClassKey);
    return absl::InvalidArgumentError(absl::StrCat(
        "archive refused: root object of class ",
        name != nullptr && name->is_string() ? *name->string_value()
                                             : std::string("(none)"),
        " is not allowed or could not be decoded"));
  }
  return object;
}

}  // namespace platform
