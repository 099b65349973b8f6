#include "platform/foundation/utf8.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace platform {

std::optional<std::string> StringWithUTF8String(const char* text) {
  if (text == nullptr) return std::nullopt;
  const size_t size = std::strlen(text);
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return std::nullopt;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  const auto length = static_cast<int32_t>(size);
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return std::nullopt;
  }
  return std::string(text, size);
}

}  // namespace platform
