#ifndef PLATFORM_FOUNDATION_OBJECT_H_
#define PLATFORM_FOUNDATION_OBJECT_H_

#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"

namespace platform {

// The root of the stand-ins' reference types (errors, sessions, connections,
// archivable objects): a class name and a description, which is what "%@"
// prints (see format.h). Objects live in std::shared_ptr; "nil" is a null
// pointer.
class Object {
 public:
  virtual ~Object() = default;

  // The class's name as descriptions show it.
  virtual absl::string_view class_name() const { return "Object"; }

  // "<ClassName: 0x...>" unless the class says more.
  virtual std::string description() const;

  // Value equality, identity unless the class compares values; `other` may be
  // null, which equals nothing. Objects that are equal must hash alike.
  virtual bool isEqual(const Object* other) const { return other == this; }
  // A hash consistent with isEqual: the address unless the class says more.
  virtual uint64_t hash() const;
};

// Whether two possibly-null objects are equal: both null, the same object, or
// value-equal by the first one's isEqual.
bool ObjectsEqual(const Object* a, const Object* b);
// The hash of a possibly-null object; 0 for null.
uint64_t ObjectHash(const Object* object);

// An address as descriptions print it: "0x" and lower-case hex digits; "0x0"
// for null.
std::string AddressText(const void* address);

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_OBJECT_H_
