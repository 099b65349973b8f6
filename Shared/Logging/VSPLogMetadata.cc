/*
 * Builds immutable keyed metadata for log lines. The factories put each present value under its
 * fixed key, and the "adding" calls copy the map and then set or erase one key. The typed
 * accessors read a key back only when it holds the expected kind of value. Properties is a
 * std::map with the transparent comparator std::less<>, so lookups take a string_view without
 * building a string, and iteration is in key order, which isEqual relies on. No call changes
 * properties_ after construction.
 */
#include "Shared/Logging/VSPLogMetadata.h"

#include <functional>
#include <utility>

#include "absl/strings/str_cat.h"

namespace {

using Property = VSPLogMetadata::Property;
using Properties = VSPLogMetadata::Properties;

// Absent values leave the key out; emplace is used on a fresh map, where each key is put once.
void PutString(Properties& properties, absl::string_view key,
               std::optional<std::string> value) {
  if (value.has_value())
    properties.emplace(std::string(key), platform::Value(*std::move(value)));
}

// Null objects are left out, so the factories never store a null pointer.
void PutObject(Properties& properties, absl::string_view key,
               std::shared_ptr<const platform::Object> value) {
  if (value != nullptr) properties.emplace(std::string(key), std::move(value));
}

// Properties of different alternatives are never equal; plain values use Value's ==, and objects
// are compared through platform::ObjectsEqual.
bool PropertiesEqual(const Property& a, const Property& b) {
  if (a.index() != b.index()) return false;
  if (const auto* value = std::get_if<platform::Value>(&a))
    return *value == std::get<platform::Value>(b);
  return platform::ObjectsEqual(
      std::get<std::shared_ptr<const platform::Object>>(a).get(),
      std::get<std::shared_ptr<const platform::Object>>(b).get());
}

// Numbers hash as their IntegerValue() and other values as the string hash of their description.
uint64_t PropertyHash(const Property& property) {
  if (const auto* value = std::get_if<platform::Value>(&property)) {
    return value->is_number() ? static_cast<uint64_t>(value->IntegerValue())
                              : std::hash<std::string>()(value->description());
  }
  return platform::ObjectHash(
      std::get<std::shared_ptr<const platform::Object>>(property).get());
}

}  // namespace

// Like every shorter overload below, forwards to the four-argument factory with nullopt or nullptr
// in the slots it omits, so all construction goes through one place.
VSPLogMetadata::Ptr VSPLogMetadata::metadataWithObfuscatedAmbrelID(
    std::optional<std::string> obfuscatedAmbrelID) {
  return metadataWithObfuscatedAmbrelID(std::move(obfuscatedAmbrelID),
                                        std::nullopt, nullptr, nullptr);
}

VSPLogMetadata::Ptr VSPLogMetadata::metadataWithComponent(
    std::optional<std::string> component) {
  return metadataWithObfuscatedAmbrelID(std::nullopt, std::move(component),
                                        nullptr, nullptr);
}

VSPLogMetadata::Ptr VSPLogMetadata::metadataWithCause(
    platform::ErrorPtr cause) {
  return metadataWithObfuscatedAmbrelID(std::nullopt, std::nullopt,
                                        std::move(cause), nullptr);
}

VSPLogMetadata::Ptr VSPLogMetadata::metadataWithCallstack(
    std::shared_ptr<const VSPLogCallstack> callstack) {
  return metadataWithObfuscatedAmbrelID(std::nullopt, std::nullopt, nullptr,
                                        std::move(callstack));
}

VSPLogMetadata::Ptr VSPLogMetadata::metadataWithObfuscatedAmbrelID(
    std::optional<std::string> obfuscatedAmbrelID,
    std::optional<std::string> component) {
  return metadataWithObfuscatedAmbrelID(std::move(obfuscatedAmbrelID),
                                        std::move(component), nullptr, nullptr);
}

VSPLogMetadata::Ptr VSPLogMetadata::metadataWithObfuscatedAmbrelID(
    std::optional<std::string> obfuscatedAmbrelID,
    std::shared_ptr<const VSPLogCallstack> callstack) {
  return metadataWithObfuscatedAmbrelID(std::move(obfuscatedAmbrelID),
                                        std::nullopt, nullptr,
                                        std::move(callstack));
}

VSPLogMetadata::Ptr VSPLogMetadata::metadataWithComponent(
    std::optional<std::string> component,
    std::shared_ptr<const VSPLogCallstack> callstack) {
  return metadataWithObfuscatedAmbrelID(std::nullopt, std::move(component),
                                        nullptr, std::move(callstack));
}

VSPLogMetadata::Ptr VSPLogMetadata::metadataWithObfuscatedAmbrelID(
    std::optional<std::string> obfuscatedAmbrelID,
    std::optional<std::string> component, platform::ErrorPtr cause) {
  return metadataWithObfuscatedAmbrelID(std::move(obfuscatedAmbrelID),
                                        std::move(component), std::move(cause),
                                        nullptr);
}

// The map orders keys by itself, so the insertion order here does not matter; ("id", "comp",
// nullptr, nullptr) gives exactly two entries.
VSPLogMetadata::Ptr VSPLogMetadata::metadataWithObfuscatedAmbrelID(
    std::optional<std::string> obfuscatedAmbrelID,
    std::optional<std::string> component, platform::ErrorPtr cause,
    std::shared_ptr<const VSPLogCallstack> callstack) {
  Properties properties;
  PutString(properties, VSPLogMetadataObfuscatedAmbrelIDKey,
            std::move(obfuscatedAmbrelID));
  PutString(properties, VSPLogMetadataComponentKey, std::move(component));
  PutObject(properties, VSPLogMetadataCauseKey, std::move(cause));
  PutObject(properties, VSPLogMetadataCallstackKey, std::move(callstack));
  return std::make_shared<const VSPLogMetadata>(std::move(properties));
}

// Copies the map, then insert_or_assign replaces whatever the key held before, including an
// object, while the receiver stays unchanged.
VSPLogMetadata::Ptr VSPLogMetadata::messageWithKey(
    absl::string_view key, platform::Value value) const {
  Properties properties = properties_;
  properties.insert_or_assign(std::string(key), std::move(value));
  return std::make_shared<const VSPLogMetadata>(std::move(properties));
}

VSPLogMetadata::Ptr VSPLogMetadata::messageWithKey(
    absl::string_view key,
    std::shared_ptr<const platform::Object> value) const {
  // Sends a null object to the removing overload, so this path never stores a null pointer.
  if (value == nullptr) return messageWithKey(key, std::nullopt);
  Properties properties = properties_;
  properties.insert_or_assign(std::string(key), std::move(value));
  return std::make_shared<const VSPLogMetadata>(std::move(properties));
}

// find takes the string_view directly because of the transparent comparator; an absent key leaves
// the copy equal to the original.
VSPLogMetadata::Ptr VSPLogMetadata::messageWithKey(absl::string_view key,
                                                   std::nullopt_t) const {
  Properties properties = properties_;
  if (auto it = properties.find(key); it != properties.end())
    properties.erase(it);
  return std::make_shared<const VSPLogMetadata>(std::move(properties));
}

VSPLogMetadata::Ptr VSPLogMetadata::metadataByAddingObfuscatedAmbrelID(
    std::optional<std::string> obfuscatedAmbrelID) const {
  // None removes the key rather than storing an empty string.
  if (!obfuscatedAmbrelID.has_value())
    return messageWithKey(VSPLogMetadataObfuscatedAmbrelIDKey, std::nullopt);
  return messageWithKey(VSPLogMetadataObfuscatedAmbrelIDKey,
                        platform::Value(*std::move(obfuscatedAmbrelID)));
}

VSPLogMetadata::Ptr VSPLogMetadata::metadataByAddingComponent(
    std::optional<std::string> component) const {
  if (!component.has_value())
    return messageWithKey(VSPLogMetadataComponentKey, std::nullopt);
  return messageWithKey(VSPLogMetadataComponentKey,
                        platform::Value(*std::move(component)));
}

VSPLogMetadata::Ptr VSPLogMetadata::metadataByAddingCause(
    platform::ErrorPtr cause) const {
  // A null cause becomes a null Object pointer, which the object overload turns into removal of
  // the key.
  return messageWithKey(
      VSPLogMetadataCauseKey,
      std::shared_ptr<const platform::Object>(std::move(cause)));
}

// The returned pointer points into this metadata's own map and stays valid for as long as the
// metadata does, since the map is never changed.
const Property* VSPLogMetadata::propertyForKey(absl::string_view key) const {
  auto it = properties_.find(key);
  return it != properties_.end() ? &it->second : nullptr;
}

std::optional<std::string> VSPLogMetadata::StringForKey(
    absl::string_view key) const {
  const Property* property = propertyForKey(key);
  if (property == nullptr) return std::nullopt;
  const auto* value = std::get_if<platform::Value>(property);
  // A key that holds an object or a non-string value reads as absent, the same as a missing key.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return *value->string_value();
}

std::shared_ptr<const platform::Object> VSPLogMetadata::ObjectForKey(
    absl::string_view key) const {
  const Property* property = propertyForKey(key);
  if (property == nullptr) return nullptr;
  const auto* object =
      std::get_if<std::shared_ptr<const platform::Object>>(property);
  // A key that holds a plain value reads as null here.
  return object != nullptr ? *object : nullptr;
}

std::optional<std::string> VSPLogMetadata::obfuscatedAmbrelID() const {
  return StringForKey(VSPLogMetadataObfuscatedAmbrelIDKey);
}

std::optional<std::string> VSPLogMetadata::component() const {
  return StringForKey(VSPLogMetadataComponentKey);
}

platform::ErrorPtr VSPLogMetadata::cause() const {
  // An object under the cause key that is not a platform::Error gives nullptr through the dynamic
  // cast.
  return std::dynamic_pointer_cast<const platform::Error>(
      ObjectForKey(VSPLogMetadataCauseKey));
}

std::shared_ptr<const VSPLogCallstack> VSPLogMetadata::callstack() const {
  return std::dynamic_pointer_cast<const VSPLogCallstack>(
      ObjectForKey(VSPLogMetadataCallstackKey));
}

std::string VSPLogMetadata::description() const {
  // Produces "<VSPLogMetadata> { key = value; ... }" in key order; empty metadata gives
  // "<VSPLogMetadata> { }".
  std::string text = absl::StrCat("<", kClassName, "> {");
  for (const auto& [key, property] : properties_) {
    absl::StrAppend(&text, " ", key, " = ");
    if (const auto* value = std::get_if<platform::Value>(&property)) {
      text.append(value->description());
    } else {
      const auto& object =
          std::get<std::shared_ptr<const platform::Object>>(property);
      // The constructor accepts any map, so a null object can still appear here and prints as
      // "(null)".
      text.append(object != nullptr ? object->description() : "(null)");
    }
    text.append(";");
  }
  text.append(" }");
  return text;
}

bool VSPLogMetadata::isEqual(const platform::Object* other) const {
  // The same object is equal without walking the map.
  if (other == this) return true;
  const auto* metadata = dynamic_cast<const VSPLogMetadata*>(other);
  if (metadata == nullptr ||
      metadata->properties_.size() != properties_.size()) {
    return false;
  }
  // Walking both maps in lockstep is valid because they have the same size and are sorted by the
  // same comparator, so equal maps line up key for key.
  for (auto a = properties_.begin(), b = metadata->properties_.begin();
       a != properties_.end(); ++a, ++b) {
    if (a->first != b->first || !PropertiesEqual(a->second, b->second))
      return false;
  }
  return true;
}

uint64_t VSPLogMetadata::hash() const {
  // Starts from the entry count, then adds each key's hash XOR its property hash; since addition
  // is order-free and unsigned overflow wraps, equal maps always give equal sums.
  uint64_t h = properties_.size();
  for (const auto& [key, property] : properties_)
    h += std::hash<std::string>()(key) ^ PropertyHash(property);
  return h;
}
