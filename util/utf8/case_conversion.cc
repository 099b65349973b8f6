#include "util/utf8/case_conversion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "absl/log/log.h"
#include "absl/strings/escaping.h"
#include "util/utf8/internal/utf8_tables.h"
#include "util/utf8/utf8_validity.h"

namespace {

constexpr int kStackBytes = 256;

// A buffer on the stack up to kStackBytes, on the heap beyond.
class Buffer {
 public:
  explicit Buffer(int size) : size_(size) {
    if (size > kStackBytes) heap_ = std::make_unique<char[]>(size);
  }
  char* data() { return heap_ ? heap_.get() : stack_; }
  int size() const { return size_; }

 private:
  char stack_[kStackBytes];
  std::unique_ptr<char[]> heap_;
  int size_;
};

// A copy of ill-formed input with every bad byte replaced by a space, logged
// once.
class Repaired {
 public:
  Repaired(const char* src, int len) : buffer_(len) {
    LOG(ERROR) << "Invalid UTF-8: "
               << absl::CHexEscape(absl::string_view(src, len));
    UniLib::CoerceToStructurallyValid(src, len, ' ', buffer_.data(), len);
  }
  const char* data() { return buffer_.data(); }

 private:
  Buffer buffer_;
};

bool Valid(const char* src, int len) {
  return UniLib::IsStructurallyValid(src, len);
}

constexpr uint8_t kAsciiToLowerTbl[128] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
    0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23,
    0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B,
    0x3C, 0x3D, 0x3E, 0x3F, 0x40, 'a',  'b',  'c',  'd',  'e',  'f',  'g',
    'h',  'i',  'j',  'k',  'l',  'm',  'n',  'o',  'p',  'q',  'r',  's',
    't',  'u',  'v',  'w',  'x',  'y',  'z',  0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B,
    0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
    0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
};

constexpr uint8_t kAsciiChangedTbl[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// A worker over the remaining input: (src, dst, dst_len, consumed, written) ->
// exit code.
template <typename Worker>
std::string GrowUntilDone(const char* src, int len, int slack, Worker worker) {
  std::string result;
  int size = len + slack;
  for (;;) {
    Buffer buffer(size);
    int consumed = 0, written = 0;
    const int e = worker(absl::string_view(src, len), buffer.data(), size,
                         &consumed, &written);
    result.append(buffer.data(), written);
    if (e != kExitDstSpaceFull) break;
    src += consumed;
    len -= consumed;
    size += size / 2;
  }
  return result;
}

// The lowercase worker's loop: ASCII fast path, then one engine pass, while the
// table asks to go again.
int LowerLoop(const UTF8StateMachineObj* table, absl::string_view str,
              char* dst, int dst_len, int* consumed, int* written, int* changed,
              OffsetMap* map) {
  *consumed = *written = *changed = 0;
  if (str.empty()) return kExitOK;
  const char* src = str.data();
  int len = static_cast<int>(str.size());
  int e;
  do {
    int c = 0, w = 0, ch = 0;
    if (static_cast<uint8_t>(*src) < 0x80) {
      e = UTF8AsciiToLowerInternal(reinterpret_cast<const unsigned char*>(src),
                                   len, reinterpret_cast<unsigned char*>(dst),
                                   dst_len, &c, &w, &ch);
      if (map != nullptr) map->Copy(w);
      src += c;
      len -= c;
      dst += w;
      dst_len -= w;
      *consumed += c;
      *written += w;
      *changed += ch;
      if (len == 0) return e;
    }
    e = UTF8GenericReplaceInternal(table, src, len, dst, dst_len, false, &c, &w,
                                   &ch, map);
    src += c;
    len -= c;
    dst += w;
    dst_len -= w;
    *consumed += c;
    *written += w;
    *changed += ch;
  } while (e == kExitDoAgain);
  return e;
}

}  // namespace

int UTF8AsciiToLowerInternal(const unsigned char* src, int len,
                             unsigned char* dst, int dst_len, int* consumed,
                             int* written, int* changed) {
  *consumed = *written = *changed = 0;
  if (dst_len < len) return kExitDstSpaceFull;
  int i = 0;
  int n_changed = 0;
  // Bring the output to a 4-byte boundary.
  while (i < len && (reinterpret_cast<uintptr_t>(dst + i) & 3) != 0 &&
         src[i] < 0x80) {
    dst[i] = kAsciiToLowerTbl[src[i]];
    n_changed += kAsciiChangedTbl[src[i]];
    ++i;
  }
  if (i == len || src[i] < 0x80) {
    while (len - i >= 4) {
      uint32_t w;
      std::memcpy(&w, src + i, 4);
      if ((w & 0x80808080u) != 0) break;
      if ((w & 0x20202020u) == 0x20202020u) {
        std::memcpy(dst + i, &w, 4);  // No byte can be an uppercase letter.
      } else {
        for (int k = 0; k < 4; ++k) {
          dst[i + k] = kAsciiToLowerTbl[src[i + k]];
          n_changed += kAsciiChangedTbl[src[i + k]];
        }
      }
      i += 4;
    }
    while (i < len && src[i] < 0x80) {
      const unsigned char c = src[i];
      if ((c & 0x20) != 0) {
        dst[i] = c;
      } else {
        dst[i] = kAsciiToLowerTbl[c];
        n_changed += kAsciiChangedTbl[c];
      }
      ++i;
    }
  }
  *consumed = *written = i;
  *changed = n_changed;
  return len - i < 4 ? kExitOK : kExitDoAgain;
}

int UTF8ToLowerReplace(absl::string_view src, char* dst, int dst_len,
                       int* consumed, int* written, int* changed,
                       bool full_lowercase, bool ja_normalize, OffsetMap* map) {
  const UTF8StateMachineObj* table = full_lowercase ? &utf8cvtlower_obj
                                     : ja_normalize ? &utf8cvtlowerorigja_obj
                                                    : &utf8cvtlowerorig_obj;
  return LowerLoop(table, src, dst, dst_len, consumed, written, changed, map);
}

int UTF8ToFoldedReplace(absl::string_view src, char* dst, int dst_len,
                        int* consumed, int* written, int* changed) {
  return LowerLoop(&utf8cvtfolded_obj, src, dst, dst_len, consumed, written,
                   changed, nullptr);
}

int UTF8ToUpperReplace(absl::string_view src, char* dst, int dst_len,
                       int* consumed, int* written, int* changed) {
  return UTF8GenericReplaceInternal(&utf8cvtupper_obj, src.data(),
                                    static_cast<int>(src.size()), dst, dst_len,
                                    false, consumed, written, changed, nullptr);
}

int UTF8ToTitleReplace(absl::string_view src, char* dst, int dst_len,
                       int* consumed, int* written, int* changed) {
  return UTF8GenericReplaceInternal(&utf8cvttitle_obj, src.data(),
                                    static_cast<int>(src.size()), dst, dst_len,
                                    false, consumed, written, changed, nullptr);
}

void ApplyWideCompatibility(const char* src, int len, char* dst, int dst_len,
                            bool is_plain_text, int* consumed, int* written,
                            const UTF8StateMachineObj* scan,
                            const UTF8StateMachineObj* convert) {
  *consumed = *written = 0;
  if (dst_len < len) return;
  int unchanged = 0;
  UTF8GenericScan(scan, absl::string_view(src, len), &unchanged);
  if (src != dst) std::memmove(dst, src, unchanged);
  *consumed = *written = unchanged;
  if (unchanged == len) return;
  int c = 0, w = 0, changed = 0;
  UTF8GenericReplace(convert,
                     absl::string_view(src + unchanged, len - unchanged),
                     dst + unchanged, dst_len - unchanged, is_plain_text, &c,
                     &w, &changed, nullptr);
  *consumed += c;
  *written += w;
}

namespace UniLib {

void ToLower(const char* src, int len, char* dst, int dst_len, int* consumed,
             int* written, OffsetMap* map) {
  if (!Valid(src, len)) {
    Repaired copy(src, len);
    return ToLower(copy.data(), len, dst, dst_len, consumed, written, map);
  }
  int changed;
  UTF8ToLowerReplace(absl::string_view(src, len), dst, dst_len, consumed,
                     written, &changed, true, false, map);
}

std::string ToLower(const char* src, int len) {
  if (!Valid(src, len)) {
    Repaired copy(src, len);
    return ToLower(copy.data(), len);
  }
  return GrowUntilDone(
      src, len, 32,
      [](absl::string_view s, char* dst, int dst_len, int* c, int* w) {
        int changed;
        return UTF8ToLowerReplace(s, dst, dst_len, c, w, &changed, true, false,
                                  nullptr);
      });
}

std::string ToLower(absl::string_view src) {
  return ToLower(src.data(), static_cast<int>(src.size()));
}

void ToLowerHack(const char* src, int len, bool ja_normalize, char* dst,
                 int dst_len, int* consumed, int* written, OffsetMap* map) {
  if (!Valid(src, len)) {
    Repaired copy(src, len);
    return ToLowerHack(copy.data(), len, ja_normalize, dst, dst_len, consumed,
                       written, map);
  }
  int changed;
  UTF8ToLowerReplace(absl::string_view(src, len), dst, dst_len, consumed,
                     written, &changed, false, ja_normalize, map);
}

std::string ToLowerHack(const char* src, int len, bool ja_normalize,
                        OffsetMap* map) {
  if (!Valid(src, len)) {
    Repaired copy(src, len);
    return ToLowerHack(copy.data(), len, ja_normalize, map);
  }
  return GrowUntilDone(
      src, len, 8,
      [&](absl::string_view s, char* dst, int dst_len, int* c, int* w) {
        int changed;
        return UTF8ToLowerReplace(s, dst, dst_len, c, w, &changed, false,
                                  ja_normalize, map);
      });
}

void ToUpper(const char* src, int len, char* dst, int dst_len, int* consumed,
             int* written) {
  if (!Valid(src, len)) {
    Repaired copy(src, len);
    return ToUpper(copy.data(), len, dst, dst_len, consumed, written);
  }
  int changed;
  UTF8ToUpperReplace(absl::string_view(src, len), dst, dst_len, consumed,
                     written, &changed);
}

std::string ToUpper(const char* src, int len) {
  if (!Valid(src, len)) {
    Repaired copy(src, len);
    return ToUpper(copy.data(), len);
  }
  return GrowUntilDone(
      src, len, 8,
      [](absl::string_view s, char* dst, int dst_len, int* c, int* w) {
        int changed;
        return UTF8ToUpperReplace(s, dst, dst_len, c, w, &changed);
      });
}

std::string ToUpper(absl::string_view src) {
  return ToUpper(src.data(), static_cast<int>(src.size()));
}

std::string ToTitle(const char* src, int len) {
  if (!Valid(src, len)) {
    Repaired copy(src, len);
    return ToTitle(copy.data(), len);
  }
  return GrowUntilDone(
      src, len, 8,
      [](absl::string_view s, char* dst, int dst_len, int* c, int* w) {
        int changed;
        return UTF8ToTitleReplace(s, dst, dst_len, c, w, &changed);
      });
}

void ToFolded(const char* src, int len, char* dst, int dst_len, int* consumed,
              int* written) {
  if (!Valid(src, len)) {
    Repaired copy(src, len);
    return ToFolded(copy.data(), len, dst, dst_len, consumed, written);
  }
  int changed;
  UTF8ToFoldedReplace(absl::string_view(src, len), dst, dst_len, consumed,
                      written, &changed);
}

std::string ToFolded(const char* src, int len) {
  if (!Valid(src, len)) {
    Repaired copy(src, len);
    return ToFolded(copy.data(), len);
  }
  return GrowUntilDone(
      src, len, len / 16 + 8,
      [](absl::string_view s, char* dst, int dst_len, int* c, int* w) {
        int changed;
        return UTF8ToFoldedReplace(s, dst, dst_len, c, w, &changed);
      });
}

std::string ToFolded(absl::string_view src) {
  return ToFolded(src.data(), static_cast<int>(src.size()));
}

void FullwidthToHalfwidth(const char* src, int len, char* dst, int dst_len,
                          bool is_plain_text, int* consumed, int* written) {
  if (!Valid(src, len)) {
    Repaired copy(src, len);
    return FullwidthToHalfwidth(copy.data(), len, dst, dst_len, is_plain_text,
                                consumed, written);
  }
  ApplyWideCompatibility(src, len, dst, dst_len, is_plain_text, consumed,
                         written, &utf8scannotfw_obj, &utf8cvtfw_obj);
}

std::string FullwidthToHalfwidth(const char* src, int len, bool is_plain_text) {
  if (!Valid(src, len)) {
    Repaired copy(src, len);
    return FullwidthToHalfwidth(copy.data(), len, is_plain_text);
  }
  std::string result(len, '\0');
  int consumed = 0, written = 0;
  ApplyWideCompatibility(src, len, result.data(), len, is_plain_text, &consumed,
                         &written, &utf8scannotfw_obj, &utf8cvtfw_obj);
  result.resize(written);
  src += consumed;
  len -= consumed;
  // Markup replacements are longer than their sources: convert the rest into
  // ever larger scratch buffers.
  int size = std::max(32, 2 * len);
  while (len > 0) {
    Buffer scratch(size);
    ApplyWideCompatibility(src, len, scratch.data(), size, is_plain_text,
                           &consumed, &written, &utf8scannotfw_obj,
                           &utf8cvtfw_obj);
    result.append(scratch.data(), written);
    src += consumed;
    len -= consumed;
    size *= 2;
    if (consumed == 0 && size > 4 * (len + 32))
      break;  // Only a broken table can stop here; never loop forever.
  }
  return result;
}

void FullwidthAlphanumToHalfwidth(const char* src, int len, char* dst,
                                  int dst_len, int* consumed, int* written) {
  if (!Valid(src, len)) {
    Repaired copy(src, len);
    return FullwidthAlphanumToHalfwidth(copy.data(), len, dst, dst_len,
                                        consumed, written);
  }
  ApplyWideCompatibility(src, len, dst, dst_len, true, consumed, written,
                         &utf8scannotfw_an_obj, &utf8cvtfw_an_obj);
}

std::string FullwidthAlphanumToHalfwidth(const char* src, int len) {
  if (!Valid(src, len)) {
    Repaired copy(src, len);
    return FullwidthAlphanumToHalfwidth(copy.data(), len);
  }
  // Results are never longer than their sources: one pass does it.
  std::string result(len, '\0');
  int consumed = 0, written = 0;
  ApplyWideCompatibility(src, len, result.data(), len, true, &consumed,
                         &written, &utf8scannotfw_an_obj, &utf8cvtfw_an_obj);
  result.resize(written);
  return result;
}

void FullwidthKatakanaToHalfwidth(const char* src, int len, char* dst,
                                  int dst_len, int* consumed, int* written) {
  if (!Valid(src, len)) {
    Repaired copy(src, len);
    return FullwidthKatakanaToHalfwidth(copy.data(), len, dst, dst_len,
                                        consumed, written);
  }
  ApplyWideCompatibility(src, len, dst, dst_len, true, consumed, written,
                         &utf8scannothwk_obj, &utf8cvthwk_obj);
}

std::string FullwidthKatakanaToHalfwidth(const char* src, int len) {
  if (!Valid(src, len)) {
    Repaired copy(src, len);
    return FullwidthKatakanaToHalfwidth(copy.data(), len);
  }
  std::string result(len, '\0');
  int consumed = 0, written = 0;
  ApplyWideCompatibility(src, len, result.data(), len, true, &consumed,
                         &written, &utf8scannothwk_obj, &utf8cvthwk_obj);
  result.resize(written);
  src += consumed;
  len -= consumed;
  // A voiced kana becomes base plus mark, at most twice its length.
  while (len > 0) {
    Buffer scratch(2 * len);
    int changed = 0;
    UTF8GenericReplace(&utf8cvthwk_obj, absl::string_view(src, len),
                       scratch.data(), 2 * len, true, &consumed, &written,
                       &changed, nullptr);
    result.append(scratch.data(), written);
    src += consumed;
    len -= consumed;
    if (consumed == 0)
      break;  // Twice the length always fits: only a broken table can stop
              // here.
  }
  return result;
}

}  // namespace UniLib
