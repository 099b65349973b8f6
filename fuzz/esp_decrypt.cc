// libFuzzer target for IpSecDecryptor::Decrypt, the first code that touches
// datagrams from the network.
//
// The first input byte picks what the rest is:
//   even: a datagram as received, opened as is (length checks, authentication);
//   odd:  a plaintext that is first sealed with the right key, so that the
//         trailer checks behind the authentication (next header, padding
//         length and content) see arbitrary bytes too.
// The second byte sets the output capacity of the raw form. Build with
// fuzz/build.sh.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/base/log_severity.h"
#include "absl/log/check.h"
#include "absl/log/globals.h"
#include "absl/strings/string_view.h"
#include "privacy/net/tundra/datapath/ipsec/esp_test_util.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_packet.h"

namespace {

using ::privacy::tundra::IPProtocol;
using ::privacy::tundra::datapath::ipsec::IpSecDecryptor;
using ::privacy::tundra::datapath::ipsec::IpSecPacket;
using ::privacy::tundra::datapath::ipsec::kMaxIpsecDataSize;
using ::privacy::tundra::datapath::ipsec::kTagLen;
namespace esp_testing = ::privacy::tundra::datapath::ipsec::testing;

const IpSecDecryptor& Decryptor() {
  static const IpSecDecryptor* const decryptor = [] {
    auto created = IpSecDecryptor::Create(esp_testing::TestTransformParams());
    CHECK_OK(created.status());
    return created->release();
  }();
  return *decryptor;
}

void Open(absl::string_view datagram, size_t capacity) {
  IpSecPacket packet;
  IPProtocol protocol = IPProtocol::kUnknown;
  if (Decryptor().Decrypt(datagram, &packet, &protocol).ok()) {
    CHECK_LE(packet.data_size(), datagram.size());
    CHECK(protocol == IPProtocol::kIPv4 || protocol == IPProtocol::kIPv6);
  }

  std::string output(capacity, '\0');
  size_t output_size = 0;
  protocol = IPProtocol::kUnknown;
  if (Decryptor()
          .Decrypt(datagram, output.data(), output.size(), &output_size,
                   &protocol)
          .ok()) {
    CHECK_LE(output_size, capacity);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Every rejected datagram logs an error line; the fuzzer would spend its time
  // printing them.
  absl::SetMinLogLevel(absl::LogSeverityAtLeast::kFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool seal_first = (data[0] & 1) != 0;
  const size_t capacity =
      (static_cast<size_t>(data[1]) * 6) % (kMaxIpsecDataSize + 1);
  absl::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  if (seal_first) {
    if (rest.size() > kMaxIpsecDataSize - kTagLen) return 0;
    Open(esp_testing::SealRawEsp(
             esp_testing::TestDownlinkKey(), esp_testing::TestDownlinkSalt(),
             0x01020304, 7,
             absl::string_view("\x00\x01\x02\x03\x04\x05\x06\x07", 8), rest),
         capacity);
  } else {
    Open(rest, capacity);
  }
  return 0;
}
