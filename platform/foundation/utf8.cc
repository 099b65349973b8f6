/*
 * Checks UTF-8 with ICU's U8_NEXT, which gives a negative code point for any ill-formed sequence,
 * and builds a string only from text that passes.
 */
#include "platform/foundation/utf8.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace platform {

std::optional<std::string> StringWithUTF8String(const char* text) {
  if (text == nullptr) return std::nullopt;
  // strlen stops at the first NUL, so only the bytes before it are checked and kept.
  const absl::string_view bytes(text, std::strlen(text));
  if (!IsWellFormedUTF8(bytes)) return std::nullopt;
  return std::string(bytes);
}

bool IsWellFormedUTF8(absl::string_view text) {
  // U8_NEXT indexes with int32_t, so longer text is refused.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace platform
