// abseil's Base64 encoder with an alphabet and padding of the caller's choice
// (its public functions fix both). abseil keeps it in an internal header; this
// file is the one place that names it (base64_escaping_test.cc checks it
// against the RFC 4648 vectors).

#ifndef COMPAT_ABSL_ADAPTERS_BASE64_ESCAPING_H_
#define COMPAT_ABSL_ADAPTERS_BASE64_ESCAPING_H_

#include <string>

#include "absl/strings/string_view.h"

namespace absl_adapters {

// Replaces *dest with `src` in Base64 over the 64 characters of `alphabet`
// (which must hold at least 64), with '=' padding to a multiple of four
// characters when `pad`.
void Base64EscapeWithAlphabet(absl::string_view src, std::string* dest,
                              bool pad, const char* alphabet);

}  // namespace absl_adapters

#endif  // COMPAT_ABSL_ADAPTERS_BASE64_ESCAPING_H_
