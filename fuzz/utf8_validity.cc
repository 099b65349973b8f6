// UTF-8 validity and repair on arbitrary bytes:
// - the flat check and span agree with ICU's U8_NEXT (a character it rejects
//   ends the valid prefix);
// - the Cord check agrees with the flat one for the same bytes split into
//   chunks chosen by the input;
// - every repair gives structurally valid text, and the byte-for-byte repairs
//   keep the length;
// - case conversion of anything gives structurally valid text;
// - the engine on the raw bytes, ill-formed ones included, stays inside its
//   tables and the input, and what it converts or passes is well-formed.
//
//   fuzz/build.sh utf8_validity
//   build/fuzz/fuzz/utf8_validity -jobs=1 -max_total_time=600 build/fuzz/corpus/utf8_validity

#include "util/utf8/utf8_validity.h"

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/log/globals.h"
#include "absl/strings/cord.h"
#include "absl/strings/cord_test_helpers.h"
#include "util/utf8/case_conversion.h"
#include "util/utf8/internal/utf8_tables.h"
#include "util/utf8/internal/utf8statetable.h"

namespace {

int IcuSpan(const std::string& s) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return start;
  }
  return n;
}

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Conversions log every ill-formed input; keep the fuzzer's output readable.
  absl::SetMinLogLevel(absl::LogSeverityAtLeast::kFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte seeds the chunking; the rest is the text.
  const unsigned seed = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const int n = static_cast<int>(text.size());

  const int span = UniLib::SpanStructurallyValid(text);
  Require(span == IcuSpan(text));
  const bool valid = UniLib::IsStructurallyValid(text);
  Require(valid == (span == n));

  std::vector<std::string> chunks(1);
  unsigned state = seed | 1;
  for (char c : text) {
    chunks.back().push_back(c);
    state = state * 1103515245u + 12345u;
    if ((state >> 16) % 4 == 0) chunks.emplace_back();
  }
  const absl::Cord cord = absl::MakeFragmentedCord(chunks);
  Require(UniLib::IsStructurallyValid(cord) == valid);
  Require(UniLib::IsInterchangeValid(cord) == UniLib::IsInterchangeValid(text));

  const std::string repaired =
      UniLib::CoerceToStructurallyValid(text.data(), n, ' ');
  Require(static_cast<int>(repaired.size()) == n &&
          UniLib::IsStructurallyValid(repaired));
  const std::string interchange = UniLib::CoerceToInterchangeValid(text, '?');
  Require(static_cast<int>(interchange.size()) == n &&
          UniLib::IsInterchangeValid(interchange));
  Require(UniLib::IsStructurallyValid(
      UniLib::CoerceToStructurallyValidWithFFFD(text)));

  Require(UniLib::IsStructurallyValid(UniLib::ToLower(text)));
  Require(UniLib::IsStructurallyValid(UniLib::ToFolded(text)));
  Require(UniLib::IsStructurallyValid(
      UniLib::ToLowerHack(text.data(), n, true, nullptr)));
  Require(UniLib::IsStructurallyValid(
      UniLib::FullwidthToHalfwidth(text.data(), n, false)));

  std::string out(static_cast<size_t>(n) * 4 + 16, '\0');
  int consumed, written, changed;
  for (const UTF8StateMachineObj* table :
       {&utf8cvtlowerorigja_obj, &utf8cvtfolded_obj, &utf8cvtfw_obj}) {
    UTF8GenericReplace(table, text, out.data(), static_cast<int>(out.size()),
                       false, &consumed, &written, &changed, nullptr);
    Require(consumed <= span &&
            UniLib::IsStructurallyValid(out.data(), written));
  }
  for (const UTF8StateMachineObj* table :
       {&utf8scanwhitespace_obj, &utf8scannotcjk_obj, &utf8scanupper_obj}) {
    UTF8GenericScan(table, text, &consumed);
    Require(consumed <= span);
  }
  UTF8GenericScanTwoByte(&utf8scanletter_obj, text, &consumed);
  Require(consumed <= span);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  int left = n;
  while (left > 0) {
    UTF8GenericProperty(&utf8proplower_obj, &p, &left);
    UTF8GenericPropertyTwoByte(&utf8propletter_obj, &p, &left);
  }
  for (int i = 0; i < n; ++i)
    UTF8HasGenericProperty(utf8propwhitespace_obj, text.c_str() + i);
  return 0;
}
