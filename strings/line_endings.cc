#include "strings/line_endings.h"

#include <cstdint>
#include <cstring>

namespace strings {
namespace {

// Whether none of the eight bytes at `p` is below 14, so that no CR or LF is
// among them.
bool NoByteBelow14(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof(word));
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  // A byte b < 14 makes (b - 14) borrow into its top bit while b itself has no
  // top bit set; bytes of 0x80 and above are excluded through ~word.
  return ((word - kOnes * 14) & ~word & kHighs) == 0;
}

}  // namespace

void CleanStringLineEndings(std::string* str, bool auto_end_last_line) {
  char* s = str->data();
  const size_t n = str->size();
  size_t in = 0;
  size_t out = 0;
  while (in < n) {
    if (in + 8 <= n && NoByteBelow14(s + in)) {
      if (out != in) std::memmove(s + out, s + in, 8);
      in += 8;
      out += 8;
      continue;
    }
    const char c = s[in++];
    if (c == '\r') {
      if (in < n && s[in] == '\n') ++in;
      s[out++] = '\n';
    } else {
      s[out++] = c;
    }
  }
  str->resize(out);
  if (auto_end_last_line && out > 0 && str->back() != '\n')
    str->push_back('\n');
}

void CleanStringLineEndings(const std::string& src, std::string* dst,
                            bool auto_end_last_line) {
  if (dst->empty()) {
    *dst = src;
    CleanStringLineEndings(dst, auto_end_last_line);
    return;
  }
  std::string cleaned = src;
  CleanStringLineEndings(&cleaned, auto_end_last_line);
  dst->append(cleaned);
}

}  // namespace strings
