// The error-space payload parser and the C-escape unescapers on arbitrary
// bytes:
// - the payload parser gives the same answer for the bytes flat and split into
//   chunks chosen by the input, and a payload it accepts, written again, parses
//   to the same space and code;
// - the unescaper, into a separate buffer and in place, writes only inside a
//   destination of strlen(source) + 1 bytes (exactly that size on the heap, so
//   AddressSanitizer sees any byte beyond) and never grows the text;
// - CUnescapeForNullTerminatedString never leaves a NUL byte in text that had
//   none.
//
//   fuzz/build.sh status_payload
//   build/fuzz/fuzz/status_payload -jobs=1 -max_total_time=600 build/fuzz/corpus/status_payload

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/log/globals.h"
#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/strings/cord_test_helpers.h"
#include "strings/c_escape.h"
#include "util/task/error_space_payload.h"

namespace {

using util::status_internal::ErrorSpaceAndCode;
using util::status_internal::ParseErrorSpacePayload;

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckPayload(unsigned seed, const std::string& bytes) {
  const std::optional<ErrorSpaceAndCode> flat =
      ParseErrorSpacePayload(absl::Cord(bytes));
  std::vector<std::string> pieces;
  size_t step = 1 + seed % 7;
  for (size_t i = 0; i < bytes.size(); i += step)
    pieces.push_back(bytes.substr(i, step));
  const std::optional<ErrorSpaceAndCode> chunked =
      ParseErrorSpacePayload(absl::MakeFragmentedCord(pieces));
  Require(flat.has_value() == chunked.has_value());
  if (!flat.has_value()) return;
  Require(flat->GetErrorSpaceName() == chunked->GetErrorSpaceName() &&
          flat->code() == chunked->code());

  absl::Status status = absl::InternalError("fuzz");
  util::status_internal::SetErrorSpacePayloadByName(flat->GetErrorSpaceName(),
                                                    flat->code(), &status);
  const std::optional<ErrorSpaceAndCode> again = ParseErrorSpacePayload(
      *status.GetPayload(util::status_internal::kErrorSpaceUrl));
  Require(again.has_value() &&
          again->GetErrorSpaceName() == flat->GetErrorSpaceName() &&
          again->code() == flat->code());
}

void CheckUnescape(const std::string& bytes) {
  // The C-string forms read up to the first NUL.
  const size_t length = std::strlen(bytes.c_str());
  auto source = std::make_unique<char[]>(length + 1);
  std::memcpy(source.get(), bytes.c_str(), length + 1);
  auto dest = std::make_unique<char[]>(length + 1);
  const int written =
      strings::UnescapeCEscapeSequences(source.get(), dest.get());
  Require(written >= 0 && static_cast<size_t>(written) <= length &&
          dest[written] == '\0');

  const int in_place =
      strings::UnescapeCEscapeSequences(source.get(), source.get());
  Require(in_place == written &&
          std::memcmp(source.get(), dest.get(), written) == 0);

  std::string out, error;
  if (strings::CUnescapeForNullTerminatedString(bytes, &out, &error) &&
      bytes.find('\0') == std::string::npos) {
    Require(out.find('\0') == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The unescaper logs every refused escape; keep the fuzzer's output readable.
  absl::SetMinLogLevel(absl::LogSeverityAtLeast::kFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the chunking; the rest is the input of both.
  const unsigned seed = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  CheckPayload(seed, bytes);
  CheckUnescape(bytes);
  return 0;
}
