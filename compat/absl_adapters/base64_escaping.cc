/*
 * Forwards to abseil's internal Base64 encoder. It passes the input as unsigned bytes, with the
 * caller's padding choice and alphabet.
 */
#include "compat/absl_adapters/base64_escaping.h"

#include "absl/strings/internal/escaping.h"

namespace absl_adapters {

void Base64EscapeWithAlphabet(absl::string_view src, std::string* dest,
                              bool pad, const char* alphabet) {
  absl::strings_internal::Base64EscapeInternal(
      reinterpret_cast<const unsigned char*>(src.data()), src.size(), dest, pad,
      alphabet);
}

}  // namespace absl_adapters
