// libFuzzer target for the parsers of number text and binary-to-text codecs:
// the leading-value parsers, the double-range parser, Base32 and hex decoding
// and the digit scanners. Each parser gets the input in a buffer of exactly its
// size (AddressSanitizer then catches any read past it) and, where it takes
// NUL-terminated text, a terminated copy.
//
// The first input byte picks the double-range options; the second the output
// room of the raw Base32 decoder. Build with fuzz/build.sh.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "absl/log/check.h"
#include "absl/strings/string_view.h"
#include "strings/base32.h"
#include "strings/binary_text.h"
#include "strings/double_range.h"
#include "strings/hex.h"
#include "strings/numbers.h"

namespace {

// The input in a heap buffer of exactly its size, so that a read past the end
// is a heap overflow.
class ExactCopy {
 public:
  explicit ExactCopy(absl::string_view text)
      : bytes_(new char[text.size()]), size_(text.size()) {
    if (size_ > 0) std::memcpy(bytes_.get(), text.data(), size_);
  }
  const char* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  absl::string_view view() const {
    return absl::string_view(bytes_.get(), size_);
  }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_;
};

void LeadingValues(absl::string_view text) {
  strings::ParseLeadingInt32Value(text, 0);
  strings::ParseLeadingDec32Value(text, 0);
  strings::ParseLeadingUInt32Value(text, 0);
  strings::ParseLeadingUDec32Value(text, 0);
  strings::ParseLeadingInt64Value(text, 0);
  strings::ParseLeadingDec64Value(text, 0);
  strings::ParseLeadingUInt64Value(text, 0);
  strings::ParseLeadingHex64Value(text, 0);
  strings::ParseLeadingUDec64Value(text, 0);
  strings::ParseLeadingBoolValue(text, false);
  const std::string terminated(text);
  strings::ParseLeadingDoubleValue(terminated.c_str(), 0);
}

void Scanners(absl::string_view text) {
  size_t size = 0;
  strings::safe_strtosize_t_base(text, &size,
                                 static_cast<int>(text.size() % 40));
  absl::string_view rest = text;
  uint64_t value = 0;
  if (strings::ConsumeLeadingDigits(&rest, &value))
    CHECK_LT(rest.size(), text.size());
  uint64_t fp = 0;
  if (strings::StringToFp(text, &fp))
    CHECK_EQ(strings::FpToString(fp).size(), 16u);
  absl::uint128 wide = 0;
  strings::HexStringToUint128(text, &wide);
  strings::HexDigitsPrefix(text.data(), static_cast<int>(text.size()));
  const absl::string_view left = text.substr(0, text.size() / 2);
  const absl::string_view right = text.substr(text.size() / 2);
  const int order = strings::AutoDigitStrCmp(left, right, text.size() % 2 == 0);
  CHECK_EQ(order, -strings::AutoDigitStrCmp(right, left, text.size() % 2 == 0));
}

void DoubleRange(absl::string_view text, uint8_t flags) {
  strings::DoubleRangeOptions options;
  options.separators = (flags & 1) != 0 ? "-." : "-,";
  options.acceptable_terminators = (flags & 2) != 0 ? ".x " : "";
  options.required_bounds = (flags >> 2) % 3;
  options.separator_required = (flags & 0x10) != 0;
  options.end_of_text_accepted = true;
  options.unbounded_marker_allowed = (flags & 0x20) != 0;
  options.keep_unbounded_ends = (flags & 0x40) != 0;
  options.currency_allowed = (flags & 0x80) != 0;
  options.comparators_allowed = (flags & 0x80) == 0 || (flags & 1) != 0;
  double from = 0;
  double to = 0;
  bool currency = false;
  const char* end = nullptr;
  const ExactCopy copy(text);
  ParseDoubleRange(copy.data(), static_cast<int>(copy.size()), &end, &from, &to,
                   &currency, options);
  CHECK(end >= copy.data() && end <= copy.data() + copy.size());
  const std::string terminated(text);
  ParseDoubleRange(terminated.c_str(), -1, &end, &from, &to, &currency,
                   options);
  CHECK(end >= terminated.c_str() &&
        end <= terminated.c_str() + terminated.size());
}

void Base32(absl::string_view text, size_t room) {
  const ExactCopy copy(text);
  std::unique_ptr<char[]> out(new char[room]);
  const ptrdiff_t written =
      strings::Base32Unescape(copy.data(), copy.size(), out.get(), room);
  CHECK_LE(written, static_cast<ptrdiff_t>(room));
  std::string decoded;
  if (strings::Base32Unescape(copy.data(), copy.size(), &decoded)) {
    // What decodes re-encodes into text that decodes to the same bytes.
    std::string encoded;
    std::string again;
    strings::Base32Escape(decoded, &encoded);
    CHECK(strings::Base32Unescape(encoded.data(), encoded.size(), &again));
    CHECK(again == decoded);
  }
  std::string hex_decoded;
  strings::Base32HexUnescape(copy.view(), &hex_decoded);
}

void Hex(absl::string_view text) {
  const ExactCopy copy(text);
  std::string bytes;
  if (strings::ByteStringFromAscii(copy.view(), &bytes)) {
    CHECK_EQ(strings::b2a_hex(bytes.data(), bytes.size()).size(), text.size());
  }
  std::string lenient;
  strings::a2b_hex(copy.data(), &lenient, copy.size() / 2);
  strings::a2b_bin(copy.view(), (text.size() & 1) != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const size_t room = data[1];
  const absl::string_view text(reinterpret_cast<const char*>(data + 2),
                               size - 2);
  const ExactCopy copy(text);
  LeadingValues(copy.view());
  Scanners(copy.view());
  DoubleRange(text, flags);
  Base32(text, room);
  Hex(text);
  return 0;
}
