#ifndef PLATFORM_FOUNDATION_CLASS_RUNTIME_H_
#define PLATFORM_FOUNDATION_CLASS_RUNTIME_H_

#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "platform/foundation/object.h"

namespace platform {

class Protocol;

// A class as the runtime knows it: a name (the class_name() its objects
// answer), a superclass and the protocols it declares. Classes and protocols
// are registered by name and live for the whole process; names are resolved
// when asked, so registration order does not matter.
class Class {
 public:
  const std::string& name() const { return name_; }
  // Null for a root class, and while the superclass is not registered.
  const Class* superclass() const;
  // Whether this class is `other` or inherits from it.
  bool isSubclassOfClass(const Class* other) const;
  // Whether this class or a superclass declares `protocol`, or a protocol
  // that adopts it.
  bool conformsToProtocol(const Protocol* protocol) const;

  Class(std::string name, std::string superclass,
        std::vector<std::string> protocols)
      : name_(std::move(name)),
        superclass_(std::move(superclass)),
        protocols_(std::move(protocols)) {}

 private:
  const std::string name_;
  const std::string superclass_;
  const std::vector<std::string> protocols_;
};

// A protocol as the runtime knows it: a name and the protocols it adopts. There
// is one object per name, so protocols compare by address.
class Protocol {
 public:
  const std::string& name() const { return name_; }
  // Whether this protocol is `other` or adopts it, directly or through other
  // protocols.
  bool conformsToProtocol(const Protocol* other) const;
  const std::vector<std::string>& adopted() const { return adopted_; }

  Protocol(std::string name, std::vector<std::string> adopted)
      : name_(std::move(name)), adopted_(std::move(adopted)) {}

 private:
  const std::string name_;
  const std::vector<std::string> adopted_;
};

// Registers a class or protocol; the first registration of a name holds and
// later ones return it unchanged. Thread-safe; usually called from static
// initialisers through ClassRegistration and ProtocolRegistration.
const Class* RegisterClass(std::string name, std::string superclass = "",
                           std::vector<std::string> protocols = {});
const Protocol* RegisterProtocol(std::string name,
                                 std::vector<std::string> adopted = {});

// The registered class or protocol of that name, or null.
const Class* ClassFromString(absl::string_view name);
const Protocol* ProtocolFromString(absl::string_view name);
// The registered class of an object (by its class_name()), or null.
const Class* ClassOf(const Object& object);

// Registers at static initialisation:
//   static const platform::ClassRegistration kRegistration("Impl", "Base",
//                                                          {"Service"});
struct ClassRegistration {
  ClassRegistration(std::string name, std::string superclass = "",
                    std::vector<std::string> protocols = {})
      : registered(RegisterClass(std::move(name), std::move(superclass),
                                 std::move(protocols))) {}
  const Class* registered;
};
struct ProtocolRegistration {
  explicit ProtocolRegistration(std::string name,
                                std::vector<std::string> adopted = {})
      : registered(RegisterProtocol(std::move(name), std::move(adopted))) {}
  const Protocol* registered;
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_CLASS_RUNTIME_H_
