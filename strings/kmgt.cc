/*
 * Reads and writes sizes with binary-unit suffixes. atoi_kmgt turns the suffix into a left shift,
 * and ItoaKMGT picks the unit by comparing the magnitude against powers of two.
 */
#include "strings/kmgt.h"

#include <limits>

#include "absl/log/log.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "strings/c_locale.h"

namespace strings {

uint64_t atoi_kmgt(const char* text) {
  char* end = nullptr;
  const uint64_t number = StrToULongLongC(text, &end, 10);
  // `end` marks the character right after the digits. Upper-casing it makes "10k" and "10K" both
  // give 10 << 10 = 10240.
  const char suffix = absl::ascii_toupper(static_cast<unsigned char>(*end));
  int shift = 0;
  switch (suffix) {
    case '\0':
      return number;
    case 'K':
      shift = 10;
      break;
    case 'M':
      shift = 20;
      break;
    case 'G':
      shift = 30;
      break;
    case 'T':
      shift = 40;
      break;
    default:
      LOG(FATAL) << absl::StrFormat(
          "Invalid mnemonic: '%c'; should be one of 'K', 'M', 'G', and 'T'.",
          suffix);
  }
  // Saturate rather than wrap: a wrapped size would look plausible and be
  // wrong.
  if (number > (std::numeric_limits<uint64_t>::max() >> shift))
    return std::numeric_limits<uint64_t>::max();
  return number << shift;
}

std::string ItoaKMGT(int64_t n) {
  // Unsigned, so that the most negative value has a magnitude too.
  const uint64_t magnitude =
      n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const char* sign = n < 0 ? "-" : "";
  // Each threshold is twice the next unit. For example, 3000 is below 2^21, so it prints 3000 >>
  // 10 = 2 and "K".
  if (magnitude < 2048) return absl::StrCat(sign, magnitude);
  if (magnitude < (uint64_t{1} << 21))
    return absl::StrCat(sign, magnitude >> 10, "K");
  if (magnitude < (uint64_t{1} << 31))
    return absl::StrCat(sign, magnitude >> 20, "M");
  if (magnitude < (uint64_t{1} << 41))
    return absl::StrCat(sign, magnitude >> 30, "G");
  return absl::StrCat(sign, magnitude >> 40, "T");
}

}  // namespace strings
