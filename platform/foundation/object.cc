#include "platform/foundation/object.h"

#include <cstdint>

#include "absl/strings/str_cat.h"

namespace platform {

std::string Object::description() const {
  return absl::StrCat("<", class_name(), ": ", AddressText(this), ">");
}

std::string AddressText(const void* address) {
  return absl::StrCat("0x", absl::Hex(reinterpret_cast<uintptr_t>(address)));
}

}  // namespace platform
