#ifndef IPHONE_SHARED_SERVICEREGISTRY_SRLINSTANCETYPE_H_
#define IPHONE_SHARED_SERVICEREGISTRY_SRLINSTANCETYPE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/strings/string_view.h"
#include "platform/foundation/class_runtime.h"
#include "platform/foundation/object.h"

// A type key: what an API or an implementation stands for. Immutable.
class SRLInstanceType : public platform::Object {
 public:
  // Whether an object of class `cls` is acceptable where this key is asked
  // for.
  virtual bool doesRepresentSupertypeOfClass(
      const platform::Class* cls) const = 0;
};

using SRLInstanceTypeRef = std::shared_ptr<const SRLInstanceType>;

// A class: accepts that class and its subclasses.
class SRLClassType final : public SRLInstanceType {
 public:
  // initWithClass: a null class is a fault and gives null.
  static std::shared_ptr<const SRLClassType> initWithClass(
      const platform::Class* concreteClass);
  explicit SRLClassType(const platform::Class* concreteClass)
      : class_(concreteClass) {}

  const platform::Class* concreteClass() const { return class_; }
  bool doesRepresentSupertypeOfClass(const platform::Class* cls) const override;
  absl::string_view class_name() const override { return "SRLClassType"; }
  // The class name.
  std::string description() const override;
  bool isEqual(const platform::Object* other) const override;
  uint64_t hash() const override;

 private:
  const platform::Class* const class_;
};

// A protocol: accepts classes that conform to it.
class SRLProtocolType final : public SRLInstanceType {
 public:
  // initWithProtocol: a null protocol is a fault and gives null.
  static std::shared_ptr<const SRLProtocolType> initWithProtocol(
      const platform::Protocol* concreteProtocol);
  explicit SRLProtocolType(const platform::Protocol* concreteProtocol)
      : protocol_(concreteProtocol) {}

  const platform::Protocol* concreteProtocol() const { return protocol_; }
  bool doesRepresentSupertypeOfClass(const platform::Class* cls) const override;
  absl::string_view class_name() const override { return "SRLProtocolType"; }
  // "id<Protocol>"
  std::string description() const override;
  bool isEqual(const platform::Object* other) const override;
  // The hash of the protocol's name.
  uint64_t hash() const override;

 private:
  const platform::Protocol* const protocol_;
};

// A class constrained to a protocol: accepts its subclasses that conform.
class SRLClassProtocolType final : public SRLInstanceType {
 public:
  // initWithClass:constrainedToProtocol: either null is a fault and gives
  // null.
  static std::shared_ptr<const SRLClassProtocolType> initWithClass(
      const platform::Class* concreteClass,
      const platform::Protocol* concreteProtocol);
  SRLClassProtocolType(const platform::Class* concreteClass,
                       const platform::Protocol* concreteProtocol)
      : class_(concreteClass), protocol_(concreteProtocol) {}

  const platform::Class* concreteClass() const { return class_; }
  const platform::Protocol* concreteProtocol() const { return protocol_; }
  bool doesRepresentSupertypeOfClass(const platform::Class* cls) const override;
  absl::string_view class_name() const override {
    return "SRLClassProtocolType";
  }
  // "Class<Protocol>"
  std::string description() const override;
  bool isEqual(const platform::Object* other) const override;
  // 41 hash(protocol name) + hash(class).
  uint64_t hash() const override;

 private:
  const platform::Class* const class_;
  const platform::Protocol* const protocol_;
};

// The key for a class and/or a protocol: both, a class-protocol key; one, its
// key; neither, a fault and null.
SRLInstanceTypeRef SRLMakeInstanceTypeContainer(
    const platform::Class* instanceClass,
    const platform::Protocol* instanceProtocol);

// The hashes the keys are built from.
uint64_t SRLClassHash(const platform::Class* cls);
uint64_t SRLStringHash(absl::string_view text);

#endif  // IPHONE_SHARED_SERVICEREGISTRY_SRLINSTANCETYPE_H_
