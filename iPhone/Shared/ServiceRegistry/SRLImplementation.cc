/*
 * Gives the registry's configuration and implementation objects their factory, text form, equality
 * and hash. For each class, isEqual and hash read the same fields, so objects that compare equal
 * hash alike. Field objects are compared and hashed through platform::ObjectsEqual and
 * platform::ObjectHash.
 */
#include "iPhone/Shared/ServiceRegistry/SRLImplementation.h"

#include "iPhone/Shared/ServiceRegistry/SRLFaultReport.h"
#include "platform/foundation/format.h"

// A null instance type reports a fault and yields no configuration.
std::shared_ptr<const SRLImplementationConfiguration>
SRLImplementationConfiguration::initWithConfigurationInstanceType(
    SRLInstanceTypeRef instanceType, bool required) {
  if (instanceType == nullptr) {
    SRL_REPORT_FAULT(
        "SRLImplementationConfiguration requires a non-nil instanceType.");
    return nullptr;
  }
  return std::make_shared<const SRLImplementationConfiguration>(
      std::move(instanceType), required);
}

std::string SRLImplementationConfiguration::description() const {
  return platform::StringWithFormat("%@<instanceType: %@, required: %d>",
                                    std::string(class_name()), instance_type_,
                                    required_ ? 1 : 0);
}

bool SRLImplementationConfiguration::isEqual(
    const platform::Object* other) const {
  // An object is equal to itself without any field comparison.
  if (other == this) return true;
  const auto* configuration =
      dynamic_cast<const SRLImplementationConfiguration*>(other);
  return configuration != nullptr && configuration->required_ == required_ &&
         platform::ObjectsEqual(configuration->instance_type_.get(),
                                instance_type_.get());
}

uint64_t SRLImplementationConfiguration::hash() const {
  // For an instance-type hash of 5, a required configuration hashes to 206 and an optional one to
  // 205.
  return 41 * platform::ObjectHash(instance_type_.get()) + (required_ ? 1 : 0);
}

std::string SRLImplementation::description() const {
  const std::string identifier(identifier_);
  // The two formats differ only in the last argument, which is the text "None" when there is no
  // configuration.
  if (configuration_ == nullptr) {
    return platform::StringWithFormat(
        "%@<%p, identifier: %s, instanceType: %@, lifetime: %lu, scopeType: "
        "%llu, configuration: %@>",
        std::string(class_name()), static_cast<const void*>(this), identifier,
        instance_type_, lifetime_, scope_type_, std::string("None"));
  }
  return platform::StringWithFormat(
      "%@<%p, identifier: %s, instanceType: %@, lifetime: %lu, scopeType: "
      "%llu, configuration: %@>",
      std::string(class_name()), static_cast<const void*>(this), identifier,
      instance_type_, lifetime_, scope_type_, configuration_);
}

bool SRLImplementation::isEqual(const platform::Object* other) const {
  if (other == this) return true;
  const auto* implementation = dynamic_cast<const SRLImplementation*>(other);
  return implementation != nullptr &&
         implementation->identifier_ == identifier_ &&
         platform::ObjectsEqual(implementation->instance_type_.get(),
                                instance_type_.get()) &&
         implementation->lifetime_ == lifetime_ &&
         implementation->scope_type_ == scope_type_ &&
         platform::ObjectsEqual(implementation->configuration_.get(),
                                configuration_.get());
}

uint64_t SRLImplementation::hash() const {
  // Folds the fields in with a multiplier of 41, in the order type, lifetime, scope type,
  // configuration and identifier, the same fields isEqual compares.
  uint64_t h = platform::ObjectHash(instance_type_.get());
  h = h * 41 + lifetime_;
  h = h * 41 + scope_type_;
  h = h * 41 + platform::ObjectHash(configuration_.get());
  return h * 41 + SRLStringHash(identifier_);
}
