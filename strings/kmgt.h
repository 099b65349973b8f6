// Numbers with binary-unit suffixes: K, M, G and T for 2^10, 2^20, 2^30 and
// 2^40.

#ifndef STRINGS_KMGT_H_
#define STRINGS_KMGT_H_

#include <cstdint>
#include <string>

namespace strings {

// The leading decimal number of the NUL-terminated `text` (strtoull), times the
// unit named by the character right after it ("10k" is 10240); the number
// itself when the text ends there. A product beyond 64 bits gives 2^64 - 1. Any
// other character after the number is a caller error: it is logged at FATAL.
uint64_t atoi_kmgt(const char* text);

// `n` in the largest unit that keeps at least two of it, rounded down: "2047",
// "2K", "2M", "-2K" for -3000.
std::string ItoaKMGT(int64_t n);

}  // namespace strings

#endif  // STRINGS_KMGT_H_
