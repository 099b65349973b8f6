#ifndef SHARED_LOGGING_VSPLOGMETADATA_H_
#define SHARED_LOGGING_VSPLOGMETADATA_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Shared/Logging/VSPLogCallstack.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

inline constexpr absl::string_view VSPLogMetadataObfuscatedAmbrelIDKey =
    "VSPLogMetadataObfuscatedAmbrelID";
inline constexpr absl::string_view VSPLogMetadataComponentKey =
    "VSPLogMetadataComponent";
inline constexpr absl::string_view VSPLogMetadataCauseKey =
    "VSPLogMetadataCause";
inline constexpr absl::string_view VSPLogMetadataCallstackKey =
    "VSPLogMetadataCallstack";

// What a log line carries besides its text: the user's obfuscated account
// identifier, the logging component, the error that caused the line, a call
// stack, and any other keyed value. Immutable; the operations that "add" make
// new metadata. Lives in std::shared_ptr.
class VSPLogMetadata final : public platform::Object {
 public:
  // A property value: a property-list value (strings among them) or an object
  // (an error, a call stack).
  using Property =
      std::variant<platform::Value, std::shared_ptr<const platform::Object>>;
  using Properties = std::map<std::string, Property, std::less<>>;
  using Ptr = std::shared_ptr<const VSPLogMetadata>;

  static constexpr absl::string_view kClassName = "VSPLogMetadata";

  // initWithProperties: (init is the empty map).
  explicit VSPLogMetadata(Properties properties = {})
      : properties_(std::move(properties)) {}

  // Factories: each given value under its key; absent values are left out.
  static Ptr metadataWithObfuscatedAmbrelID(
      std::optional<std::string> obfuscatedAmbrelID);
  static Ptr metadataWithComponent(std::optional<std::string> component);
  static Ptr metadataWithCause(platform::ErrorPtr cause);
  static Ptr metadataWithCallstack(
      std::shared_ptr<const VSPLogCallstack> callstack);
  static Ptr metadataWithObfuscatedAmbrelID(
      std::optional<std::string> obfuscatedAmbrelID,
      std::optional<std::string> component);
  static Ptr metadataWithObfuscatedAmbrelID(
      std::optional<std::string> obfuscatedAmbrelID,
      std::shared_ptr<const VSPLogCallstack> callstack);
  static Ptr metadataWithComponent(
      std::optional<std::string> component,
      std::shared_ptr<const VSPLogCallstack> callstack);
  static Ptr metadataWithObfuscatedAmbrelID(
      std::optional<std::string> obfuscatedAmbrelID,
      std::optional<std::string> component, platform::ErrorPtr cause);
  static Ptr metadataWithObfuscatedAmbrelID(
      std::optional<std::string> obfuscatedAmbrelID,
      std::optional<std::string> component, platform::ErrorPtr cause,
      std::shared_ptr<const VSPLogCallstack> callstack);

  // messageWithKey:value: new metadata with `key` set to `value`, or without
  // `key` when the value is none (a null object or std::nullopt).
  Ptr messageWithKey(absl::string_view key, platform::Value value) const;
  Ptr messageWithKey(absl::string_view key,
                     std::shared_ptr<const platform::Object> value) const;
  Ptr messageWithKey(absl::string_view key, std::nullopt_t) const;
  Ptr metadataByAddingObfuscatedAmbrelID(
      std::optional<std::string> obfuscatedAmbrelID) const;
  Ptr metadataByAddingComponent(std::optional<std::string> component) const;
  Ptr metadataByAddingCause(platform::ErrorPtr cause) const;

  // The value under each key, or none when absent or of another kind.
  std::optional<std::string> obfuscatedAmbrelID() const;
  std::optional<std::string> component() const;
  platform::ErrorPtr cause() const;
  std::shared_ptr<const VSPLogCallstack> callstack() const;
  // propertyForKey:
  const Property* propertyForKey(absl::string_view key) const;
  const Properties& properties() const { return properties_; }

  absl::string_view class_name() const override { return kClassName; }
  std::string description() const override;
  bool isEqual(const platform::Object* other) const override;
  uint64_t hash() const override;

 private:
  std::optional<std::string> StringForKey(absl::string_view key) const;
  std::shared_ptr<const platform::Object> ObjectForKey(
      absl::string_view key) const;

  const Properties properties_;
};

#endif  // SHARED_LOGGING_VSPLOGMETADATA_H_
