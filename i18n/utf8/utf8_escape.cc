#include "i18n/utf8/utf8_escape.h"

#include <cstdio>
#include <cstring>

#include "absl/log/log.h"
#include "absl/strings/escaping.h"
#include "util/utf8/rune.h"
#include "util/utf8/utf8_validity.h"

namespace UniLib {
namespace {

struct EscapePair {
  char from;
  char letter;
};
constexpr EscapePair escape_pair[] = {{'\n', 'n'}, {'\r', 'r'},  {'\t', 't'},
                                      {'"', '"'},  {'\'', '\''}, {'\\', '\\'}};

// The escape of one code point into out (room for 10 bytes); returns its
// length.
int EscapeOne(Rune rune, char* out) {
  for (const EscapePair& pair : escape_pair) {
    if (rune == static_cast<unsigned char>(pair.from)) {
      out[0] = '\\';
      out[1] = pair.letter;
      return 2;
    }
  }
  if (rune >= 0x20 && rune <= 0x7E) {
    out[0] = static_cast<char>(rune);
    return 1;
  }
  char buf[11];
  if (rune <= 0xFFFF) {
    snprintf(buf, sizeof(buf), "\\u%04X", static_cast<unsigned>(rune));
    memcpy(out, buf, 6);
    return 6;
  }
  snprintf(buf, sizeof(buf), "\\U%08X", static_cast<unsigned>(rune));
  memcpy(out, buf, 10);
  return 10;
}

// src itself when structurally valid; otherwise logs it and returns a copy with
// each bad byte made a space.
absl::string_view ValidText(absl::string_view src, std::string* scratch) {
  if (IsStructurallyValid(src)) return src;
  LOG(ERROR) << "Invalid UTF-8: " << absl::CHexEscape(src);
  return MaybeCoerceToStructurallyValid(src, scratch, ' ');
}

// Escapes as much of the valid text as fits in dst_len bytes (all of it when
// dst is null).
void Escape(absl::string_view text, std::string* out, char* dst, int dst_len,
            int* consumed, int* written) {
  size_t i = 0;
  int filled = 0;
  while (i < text.size() && (dst == nullptr || filled < dst_len)) {
    Rune rune;
    const int n =
        charntorune(&rune, text.data() + i, static_cast<int>(text.size() - i));
    char escaped[10];
    const int len = EscapeOne(rune, escaped);
    if (dst != nullptr) {
      if (filled + len > dst_len) break;
      memcpy(dst + filled, escaped, len);
    } else {
      out->append(escaped, len);
    }
    filled += len;
    i += n > 0 ? n : 1;
  }
  if (consumed != nullptr) *consumed = static_cast<int>(i);
  if (written != nullptr) *written = filled;
}

}  // namespace

std::string UTF8EscapeString(absl::string_view src) {
  std::string scratch;
  const absl::string_view text = ValidText(src, &scratch);
  std::string out;
  out.reserve(text.size());
  Escape(text, &out, nullptr, 0, nullptr, nullptr);
  return out;
}

std::string UTF8EscapeString(const char* src, int src_len) {
  return UTF8EscapeString(absl::string_view(src, src_len > 0 ? src_len : 0));
}

void UTF8EscapeString(const char* src, int src_len, char* dst, int dst_len,
                      int* consumed, int* written) {
  std::string scratch;
  const absl::string_view text =
      ValidText(absl::string_view(src, src_len > 0 ? src_len : 0), &scratch);
  Escape(text, nullptr, dst, dst_len, consumed, written);
}

}  // namespace UniLib
