#ifndef PRIVACY_NET_TUNDRA_PROTO_RECORDS_TEST_BYTES_H_
#define PRIVACY_NET_TUNDRA_PROTO_RECORDS_TEST_BYTES_H_

#include <string>

#include "absl/strings/escaping.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/string_view.h"

namespace privacy::tundra::records_test {

// Wire bytes written the way they are read in a hex dump: "08 95 0A".
inline std::string Bytes(absl::string_view spaced_hex) {
  return absl::HexStringToBytes(absl::StrReplaceAll(spaced_hex, {{" ", ""}}));
}

// The inverse, for readable failure messages.
inline std::string Hex(absl::string_view bytes) {
  return absl::BytesToHexString(bytes);
}

}  // namespace privacy::tundra::records_test

#endif  // PRIVACY_NET_TUNDRA_PROTO_RECORDS_TEST_BYTES_H_
