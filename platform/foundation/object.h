#ifndef PLATFORM_FOUNDATION_OBJECT_H_
#define PLATFORM_FOUNDATION_OBJECT_H_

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
};

// An address as descriptions print it: "0x" and lower-case hex digits; "0x0"
// for null.
std::string AddressText(const void* address);

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_OBJECT_H_
