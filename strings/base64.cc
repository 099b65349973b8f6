/*
 * Encodes bytes as Base64 text in one of two alphabets by handing the alphabet and a padding
 * choice to an adapter. It also computes encoded lengths by arithmetic alone, without encoding
 * anything.
 */
#include "strings/base64.h"

#include <cstdint>
#include <limits>

#include "compat/absl_adapters/base64_escaping.h"

namespace strings {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kWebSafeBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void Escape(absl::string_view src, std::string* dest, bool do_padding,
            const char* alphabet) {
  absl_adapters::Base64EscapeWithAlphabet(src, dest, do_padding, alphabet);
}

}  // namespace

void LegacyBase64EscapeWithoutPadding(absl::string_view src,
                                      std::string* dest) {
  Escape(src, dest, /*do_padding=*/false, kBase64Alphabet);
}

void WebSafeBase64EscapeWithPadding(absl::string_view src, std::string* dest) {
  Escape(src, dest, /*do_padding=*/true, kWebSafeBase64Alphabet);
}

int CalculateBase64EscapedLen(int input_len, bool do_padding) {
  // The arithmetic is done in 64 bits so that n / 3 * 4 cannot overflow before the cap. For
  // example, 2147483647 bytes give 2863311532 padded, which is then capped.
  const int64_t n = input_len < 0 ? 0 : input_len;
  int64_t len = n / 3 * 4;
  const int64_t rest = n % 3;
  // A final 1 or 2 bytes take rest + 1 characters unpadded and 4 padded. For example, 5 bytes give
  // 4 + 3 = 7 unpadded, or 8 padded.
  if (rest != 0) len += do_padding ? 4 : rest + 1;
  const int64_t cap = std::numeric_limits<int>::max();
  return static_cast<int>(len < cap ? len : cap);
}

int CalculateBase64EscapedLen(int input_len) {
  return CalculateBase64EscapedLen(input_len, true);
}

int CalculateWebSafeBase64EscapedLen(int input_len) {
  return CalculateBase64EscapedLen(input_len, false);
}

// The web-safe alphabet changes no lengths, so this is the same as the padded standard count.
int CalculateWebSafeBase64EscapeWithPaddingLen(int input_len) {
  return CalculateBase64EscapedLen(input_len, true);
}

}  // namespace strings
