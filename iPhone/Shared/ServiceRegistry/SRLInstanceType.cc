/*
 * Implements the three type keys used to match implementations against APIs (class, protocol, and
 * class constrained to a protocol), plus the function that chooses among them. Each static init
 * rejects null input with a fault report and returns null; the constructors accept whatever they
 * are given. Matching goes through the platform runtime's subclass and conformance checks.
 * Equality needs the same concrete key type holding the same runtime pointers. The hashes are
 * built from the class pointer's address and from the protocol name.
 */
#include "iPhone/Shared/ServiceRegistry/SRLInstanceType.h"

#include <functional>

#include "absl/strings/str_cat.h"
#include "iPhone/Shared/ServiceRegistry/SRLFaultReport.h"

// The hash is the class pointer's address read as an integer, so it only identifies the class
// within one running process.
uint64_t SRLClassHash(const platform::Class* cls) {
  return reinterpret_cast<uintptr_t>(cls);
}

// Converts to std::string_view so that the standard library hash applies to the same bytes.
uint64_t SRLStringHash(absl::string_view text) {
  return std::hash<std::string_view>()(
      std::string_view(text.data(), text.size()));
}

std::shared_ptr<const SRLClassType> SRLClassType::initWithClass(
    const platform::Class* concreteClass) {
  if (concreteClass == nullptr) {
    SRL_REPORT_FAULT("SRLClassType's concreteClass must not be nil.");
    return nullptr;
  }
  return std::make_shared<const SRLClassType>(concreteClass);
}

bool SRLClassType::doesRepresentSupertypeOfClass(
    const platform::Class* cls) const {
  // A null class is never acceptable, whatever the key holds.
  return cls != nullptr && cls->isSubclassOfClass(class_);
}

std::string SRLClassType::description() const { return class_->name(); }

bool SRLClassType::isEqual(const platform::Object* other) const {
  if (other == this) return true;
  // Because of the dynamic_cast, a class key never equals a protocol or class-protocol key, even
  // one naming the same class.
  const auto* key = dynamic_cast<const SRLClassType*>(other);
  return key != nullptr && key->class_ == class_;
}

uint64_t SRLClassType::hash() const { return SRLClassHash(class_); }

std::shared_ptr<const SRLProtocolType> SRLProtocolType::initWithProtocol(
    const platform::Protocol* concreteProtocol) {
  if (concreteProtocol == nullptr) {
    SRL_REPORT_FAULT("SRLProtocolType's concreteProtocol must not be nil.");
    return nullptr;
  }
  return std::make_shared<const SRLProtocolType>(concreteProtocol);
}

bool SRLProtocolType::doesRepresentSupertypeOfClass(
    const platform::Class* cls) const {
  return cls != nullptr && cls->conformsToProtocol(protocol_);
}

std::string SRLProtocolType::description() const {
  return absl::StrCat("id<", protocol_->name(), ">");
}

bool SRLProtocolType::isEqual(const platform::Object* other) const {
  if (other == this) return true;
  const auto* key = dynamic_cast<const SRLProtocolType*>(other);
  return key != nullptr && key->protocol_ == protocol_;
}

uint64_t SRLProtocolType::hash() const {
  // Hashed by name, while equality compares pointers. Equal keys share a pointer and therefore a
  // name, so equal keys always hash equally.
  return SRLStringHash(protocol_->name());
}

std::shared_ptr<const SRLClassProtocolType> SRLClassProtocolType::initWithClass(
    const platform::Class* concreteClass,
    const platform::Protocol* concreteProtocol) {
  if (concreteClass == nullptr || concreteProtocol == nullptr) {
    SRL_REPORT_FAULT("concreteClass and concreteProtocol must be provided.");
    return nullptr;
  }
  return std::make_shared<const SRLClassProtocolType>(concreteClass,
                                                      concreteProtocol);
}

bool SRLClassProtocolType::doesRepresentSupertypeOfClass(
    const platform::Class* cls) const {
  // Both checks must pass: the class must derive from the key's class and also conform to its
  // protocol.
  return cls != nullptr && cls->isSubclassOfClass(class_) &&
         cls->conformsToProtocol(protocol_);
}

std::string SRLClassProtocolType::description() const {
  return absl::StrCat(class_->name(), "<", protocol_->name(), ">");
}

bool SRLClassProtocolType::isEqual(const platform::Object* other) const {
  if (other == this) return true;
  const auto* key = dynamic_cast<const SRLClassProtocolType*>(other);
  return key != nullptr && key->protocol_ == protocol_ && key->class_ == class_;
}

uint64_t SRLClassProtocolType::hash() const {
  // For example, a name hash of 2 and a class hash of 100 give 41 × 2 + 100 = 182. Larger values
  // wrap modulo 2^64, as uint64_t arithmetic does.
  return 41 * SRLStringHash(protocol_->name()) + SRLClassHash(class_);
}

SRLInstanceTypeRef SRLMakeInstanceTypeContainer(
    const platform::Class* instanceClass,
    const platform::Protocol* instanceProtocol) {
  // The checks run in order: both present gives the combined key, otherwise the protocol alone is
  // tried before the class alone.
  if (instanceClass != nullptr && instanceProtocol != nullptr)
    return SRLClassProtocolType::initWithClass(instanceClass, instanceProtocol);
  if (instanceProtocol != nullptr)
    return SRLProtocolType::initWithProtocol(instanceProtocol);
  if (instanceClass != nullptr)
    return SRLClassType::initWithClass(instanceClass);
  // Only reached when both inputs are null.
  SRL_REPORT_FAULT(
      "Either instanceClass or instanceProtocol must be provided.");
  return nullptr;
}
