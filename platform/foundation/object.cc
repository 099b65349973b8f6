/*
 * Default description, identity equality and address hash for Object, plus helpers that compare,
 * hash and print possibly-null objects and addresses.
 */
#include "platform/foundation/object.h"

#include <cstdint>

#include "absl/strings/str_cat.h"

namespace platform {

std::string Object::description() const {
  return absl::StrCat("<", class_name(), ": ", AddressText(this), ">");
}

// Hashing by address keeps the default hash consistent with the identity isEqual.
uint64_t Object::hash() const { return reinterpret_cast<uintptr_t>(this); }

bool ObjectsEqual(const Object* a, const Object* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  // Only a's isEqual is asked, so the outcome follows the first object's class.
  return a->isEqual(b);
}

uint64_t ObjectHash(const Object* object) {
  return object != nullptr ? object->hash() : 0;
}

std::string AddressText(const void* address) {
  return absl::StrCat("0x", absl::Hex(reinterpret_cast<uintptr_t>(address)));
}

}  // namespace platform
