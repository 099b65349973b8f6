/*
 * Declares two immutable value objects that the registry builds from generated records. The first
 * is a configuration requirement: a type key plus a required flag. The second is a bound
 * implementation, which carries the identifier, type key, lifetime, scope type, factory block and
 * an optional configuration. Both derive from platform::Object, so they supply a class name, a
 * description, equality and a hash for logs and comparisons. While it registers a binding, the
 * registry makes one SRLImplementation per implementation record, and later calls its factory
 * block with a tag set to get instances.
 */
#ifndef IPHONE_SHARED_SERVICEREGISTRY_SRLIMPLEMENTATION_H_
#define IPHONE_SHARED_SERVICEREGISTRY_SRLIMPLEMENTATION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/strings/string_view.h"
#include "iPhone/Shared/ServiceRegistry/SRLInstanceType.h"
#include "iPhone/Shared/ServiceRegistry/SRLRegistrationData.h"
#include "iPhone/Shared/ServiceRegistry/SRLScopeTagSet.h"
#include "platform/foundation/object.h"

// What an implementation requires as configuration. Immutable.
class SRLImplementationConfiguration final : public platform::Object {
 public:
  // initWithConfigurationInstanceType:required: a null key is a fault and
  // gives null.
  static std::shared_ptr<const SRLImplementationConfiguration>
  initWithConfigurationInstanceType(SRLInstanceTypeRef instanceType,
                                    bool required);
  // Unlike the static init, the constructor accepts a null key as is and stores both values
  // unchanged.
  SRLImplementationConfiguration(SRLInstanceTypeRef instanceType, bool required)
      : instance_type_(std::move(instanceType)), required_(required) {}

  bool isRequired() const { return required_; }
  const SRLInstanceTypeRef& instanceType() const { return instance_type_; }

  absl::string_view class_name() const override {
    return "SRLImplementationConfiguration";
  }
  // "SRLImplementationConfiguration<instanceType: ..., required: 1>"
  std::string description() const override;
  bool isEqual(const platform::Object* other) const override;
  // 41 hash(instanceType) + required.
  uint64_t hash() const override;

 private:
  const SRLInstanceTypeRef instance_type_;
  const bool required_;
};

using SRLFactoryBlock = std::function<SRLInstance(const SRLScopeTagSet&)>;

// One implementation as the registry binds it. Immutable; its identifier is a
// view into the implementation record, not a copy.
class SRLImplementation final : public platform::Object {
 public:
  // initWithIdentifier:instanceType:lifetime:scope:factoryBlock:configuration:
  SRLImplementation(
      absl::string_view identifier, SRLInstanceTypeRef instanceType,
      uint64_t lifetime, SRLScopeType scope, SRLFactoryBlock factoryBlock,
      std::shared_ptr<const SRLImplementationConfiguration> configuration)
      : identifier_(identifier),
        scope_type_(scope),
        instance_type_(std::move(instanceType)),
        lifetime_(lifetime),
        factory_block_(std::move(factoryBlock)),
        configuration_(std::move(configuration)) {}

  // This is a view and not a copy, so it stays valid only as long as the record's identifier
  // string lives.
  absl::string_view identifier() const { return identifier_; }
  SRLScopeType scopeType() const { return scope_type_; }
  const SRLInstanceTypeRef& instanceType() const { return instance_type_; }
  // Holds the record's one-bit lifetime as the registry passes it: 0 means scoped and memoised, 1
  // means transient.
  uint64_t lifetime() const { return lifetime_; }
  // The registry calls this with the caller's tag set. Scoped blocks return the memoised instance
  // for the masked tags, and transient blocks call the factory every time.
  const SRLFactoryBlock& factoryBlock() const { return factory_block_; }
  const std::shared_ptr<const SRLImplementationConfiguration>& configuration()
      const {
    return configuration_;
  }

  absl::string_view class_name() const override { return "SRLImplementation"; }
  // "SRLImplementation<0x..., identifier: ..., instanceType: ..., lifetime: 0,
  // scopeType: 1, configuration: None>"
  std::string description() const override;
  bool isEqual(const platform::Object* other) const override;
  uint64_t hash() const override;

 private:
  const absl::string_view identifier_;
  const SRLScopeType scope_type_;
  const SRLInstanceTypeRef instance_type_;
  const uint64_t lifetime_;
  const SRLFactoryBlock factory_block_;
  // Null when the record has no configuration, or when the configuration key could not be made.
  const std::shared_ptr<const SRLImplementationConfiguration> configuration_;
};

#endif  // IPHONE_SHARED_SERVICEREGISTRY_SRLIMPLEMENTATION_H_
