/*
 * Checks the ESP sealer and opener against each other and against known answers computed outside
 * this code, covering datagram sizes, sequence numbering, refusal paths and their log lines,
 * key-material checks, concurrency and log rate limiting. Encryptors under test usually get
 * FixedIvs() through IpSecEncryptorPeer, so their output is deterministic. The queued IVs and draw
 * counter are process-wide, so MakeEncryptorWithFixedIvs resets them first. Datagrams the client
 * receives are built with SealRawEsp over hand-made plaintexts, so malformed trailers can reach
 * the decryptor.
 */
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/log/check.h"
#include "absl/log/log_entry.h"
#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/crypto/secure_random.h"
#include "privacy/net/tundra/datapath/ipsec/esp_test_util.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_encryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_encryptor_peer.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_packet.h"
#include "testing/log_capture.h"

// A failing status is printed next to OkStatus, and the test stops at that point.
#define ASSERT_OK(expression) ASSERT_EQ((expression), absl::OkStatus())

namespace privacy::tundra::datapath::ipsec {
namespace {

using ::privacy::tundra::datapath::ipsec::testing::kTestUplinkSpi;
using ::privacy::tundra::datapath::ipsec::testing::MakeIpPacket;
using ::privacy::tundra::datapath::ipsec::testing::MirrorTransformParams;
using ::privacy::tundra::datapath::ipsec::testing::SealRawEsp;
using ::privacy::tundra::datapath::ipsec::testing::TestDownlinkKey;
using ::privacy::tundra::datapath::ipsec::testing::TestDownlinkSalt;
using ::privacy::tundra::datapath::ipsec::testing::TestTransformParams;

// Whether |capture| holds an error line reading exactly |text|.
bool LoggedError(const vt_testing::ScopedLogCapture& capture,
                 absl::string_view text) {
  // Only error-severity lines count, and the text must match in full, so a longer line containing
  // the text does not match.
  for (const vt_testing::CapturedLog& entry : capture.entries()) {
    if (entry.severity == absl::LogSeverity::kError && entry.text == text)
      return true;
  }
  return false;
}

// IVs handed out in order by FixedIvs(), so that sealing is deterministic.
std::deque<std::string>& QueuedIvs() {
  // Heap-allocated and never freed, so the queue outlives every test and is never destroyed at
  // exit.
  static auto* ivs = new std::deque<std::string>();
  return *ivs;
}
// Counts every call to FixedIvs, including calls whose Encrypt then fails. It is not atomic, so
// only single-threaded tests may use the fixed source.
int iv_draws = 0;

// IV source installed by the peer. Each call counts as a draw and hands out the oldest queued IV.
// The IV is returned as queued, whatever |length| asks for.
std::string FixedIvs(int length) {
  ++iv_draws;
  // With nothing queued, a length-sized run of one fixed byte keeps tests that do not care about
  // IVs deterministic.
  if (QueuedIvs().empty()) return std::string(length, '\x77');
  std::string iv = QueuedIvs().front();
  QueuedIvs().pop_front();
  return iv;
}

// Resets the shared queue and counter before creating the encryptor, so IVs or counts left by an
// earlier test cannot leak into this one. Dies rather than returning an error when Create fails.
std::unique_ptr<IpSecEncryptor> MakeEncryptorWithFixedIvs(
    const TransformParams& params = TestTransformParams()) {
  QueuedIvs().clear();
  iv_draws = 0;
  absl::StatusOr<std::unique_ptr<IpSecEncryptor>> encryptor =
      IpSecEncryptor::Create(kTestUplinkSpi, params);
  CHECK_OK(encryptor.status());
  // Installed after Create, so this encryptor draws no IVs from the secure source.
  IpSecEncryptorPeer::SetIvSource(encryptor->get(), &FixedIvs);
  return *std::move(encryptor);
}

// The client's decryptor for what the egress seals with the downlink key and
// salt.
std::unique_ptr<IpSecDecryptor> MakeDecryptor() {
  // Built from the same params as the client, so it opens only what was sealed with the downlink
  // key and salt (see Downlink).
  absl::StatusOr<std::unique_ptr<IpSecDecryptor>> decryptor =
      IpSecDecryptor::Create(TestTransformParams());
  CHECK_OK(decryptor.status());
  return *std::move(decryptor);
}

// A decryptor holding the uplink key, to open what the client's encryptor
// sealed (as the egress does).
std::unique_ptr<IpSecDecryptor> MakeEgressDecryptor() {
  // The mirrored params let this decryptor open datagrams the client's encryptor sealed with the
  // uplink key.
  absl::StatusOr<std::unique_ptr<IpSecDecryptor>> decryptor =
      IpSecDecryptor::Create(MirrorTransformParams(TestTransformParams()));
  CHECK_OK(decryptor.status());
  return *std::move(decryptor);
}

// Known answers. Datagrams made with an independent AES-GCM (Python's
// `cryptography` package, AESGCM over OpenSSL), not with this code:
//   key = bytes(range(32)); salt = cafebabe; spi = 0x12345678; seq = vector
//   index (0..3) k = (14 - n) % 16; pt = packet + bytes(1..k) + [k,
//   next_header] datagram = spi|seq (big-endian) + iv +
//   AESGCM(key).encrypt(salt + iv, pt, spi|seq)
// The 1390-byte packet is 0x45 followed by (i * 7) & 0xff for i in 1..1389.
struct KnownAnswer {
  // Case label, passed to SCOPED_TRACE.
  std::string name;
  // Packet bytes as hex; empty for the zero-length case.
  std::string packet_hex;
  IPProtocol protocol;
  // The 8-byte IV queued for this case; it goes on the wire right after the SPI and sequence
  // number.
  std::string iv_hex;
  // The whole expected UDP payload: header, IV, ciphertext and 16-byte tag.
  std::string datagram_hex;
};

// 1390 bytes, the largest packet Encrypt accepts; a 1391-byte packet is refused below.
std::string BigPacket() {
  std::string packet(1, '\x45');
  for (int i = 1; i < 1390; ++i)
    packet.push_back(static_cast<char>((i * 7) & 0xff));
  return packet;
}

// Order matters: all cases go through one encryptor, so a case's position in this vector (0..3) is
// the sequence number sealed into its datagram.
std::vector<KnownAnswer> KnownAnswers() {
  return {
      {"ipv4_20", "450000140001000040060000c0a80001c0a80002", IPProtocol::kIPv4,
       "0102030405060708",
       "12345678000000000102030405060708e71926585ba81befc5ff8650d7158e7ce9d9143"
       "ce81bb3db0fef8ad388302ee197d1"
       "6d5b9c47da0c34958bf40ac4c0f1"},
      {"ipv6_40",
       "6000000000003b40fd000000000000000000000000000001fd000000000000000000000"
       "000000002",
       IPProtocol::kIPv6, "1112131415161718",
       "12345678000000011112131415161718b2d4b63ecef8c4b7f4ce74f3c13773795171d6b"
       "03f82f56887a61435bf3d9f101be2"
       "ea5cbf83b5a93a907baa603ca7bf8d47a3249004030183ac48667a40112b"},
      {"ipv4_empty", "", IPProtocol::kIPv4, "2122232425262728",
       "123456780000000221222324252627282d6ac61d5b275abe9c79513c549179072974b13"
       "66d899323cb63af7b7c62df33"},
      {"ipv4_1390", absl::BytesToHexString(BigPacket()), IPProtocol::kIPv4,
       "3132333435363738",
       "123456780000000331323334353637387d0f0127fa8f42bcf78dcfe6071181b0e1c1cc4"
       "580843e8551c23877b05a669cddf4"
       "500bf54811cb6a5df8097daf1b5e465d67b99c7039199a41581a0e90de134f77801b27a"
       "77f3a7b826ad8792853a48f6d13b2"
       "0a44552b490e6a7de6aad804501c495b11f5cb3604de35cf1997d49894cd52bed8302e5"
       "b7a5022f23f411d283f01e41ca6f0"
       "1ea1f093a2b2a3033c319c5d50026b894a24b2dac537f28dead4e8281b2bcc174af07be"
       "a6c0cf6ab5bb65eb79e50c5822db7"
       "05be6419a0e6104e14204bac5258d3c0dfe8c947bf5a9104e77b7b715007d2d6f2d5fa5"
       "ea73907f41cf5d392cfa5ce6420e6"
       "af4c6b5fdc09c71d698b185e11c41653075f56a2b27f659444a753e64883b9aac0450db"
       "fb5db0015b5a4ba6d24ec0de3ec20"
       "d1dba928ea73c5a33b3f14fa2b75f6ec04dfe1d43781f073a22f704c06e68a3983adfb9"
       "72543a38ddad65d4b906d3a3b1511"
       "fed2986c96ae753ff50df988309c4a6dff19d8af78b187b72212b75f84c882bc9a299f3"
       "3502d7644495aca7cead258e934e9"
       "2e0baf3e9bce31ab388bf0f4a903b21429fecb6a89efaceefc3c5b7c703da9683e5a91d"
       "6a8a691b22ce1884bc2dc37b04103"
       "b8b2e3f221faa2202b7902943a58598eaecafa9539890ca689ee86dd8715404d146424a"
       "4583df5f45da530e4fe18bef025cd"
       "ea2fd5c56bffd067bd9da7c977a0af1d68cc54ecca6d33f6621295a17ac5d1a6877dc0b"
       "82d3821fb6f2ed38631436ac23b2f"
       "360a3918e3d89d1947c7e31fb7ef26c81336def95f3c952c039b618daf9e72363bf3302"
       "94a467b63031985f451469d178661"
       "f9346383752737963f48f8d02127fe3d042043e9e916ab7a75a84259ea2374d3d490dd8"
       "afcf0bd50411181e4e52df9456af2"
       "82766a14c6543a7137e24c1f5e13a61c3cc7e4d11f5782aa4ca0f7a0554100568999ba5"
       "4249e478e1b110303bbe0eee3ab4f"
       "30e4a64ebbbb050ec5737bebe1657ed805f70318451b85f8cf14aaceca73836a4b77e3b"
       "a78e81264f25e0cc9710971c5ad77"
       "ee93c645eecb063c99935507ffd68b7de42bcf50071ca02fc5f1336d92ff0223541d36c"
       "7ed48eb137673e8a00473ee49a161"
       "29e30307672be354abe9d2c2e025cc3d114a485ce6bee8d6d2e302c96aa5b5d0d358296"
       "8d1d6309197bd071078cf188cffaa"
       "693d713d7a756901de1e273890b09adba742c2c366fb61a3fb92885c3642463e75b2f09"
       "2d510c0b3a37b424cbbef5a31916f"
       "b77b6d6d425cdafec3bca01a97b749d5284bd9da6c6b5dcad03626b586cd68ef950c25c"
       "6df3889580a7ad2edbd282154cd62"
       "25d6da3b39e9fa9d19e7bd5b8b6e39553ea2bb6bf883cd3beb66c0f2e43a67aef855a5a"
       "4bc56e95b61e5302c7e9bf5d185b7"
       "5922d0c0d548e9591dded5fe02ef959504d0d2f9b9035c62b5302ef3c700694b3c7b5f9"
       "f795ef22b44b9e1654f7e3c413aed"
       "4a1f546f3d3ea994bc18abe29437d38f3b52407ad34e02d7538fa4c8e524dc2f5a0e6db"
       "472736dbdd1fc8b086ac8d17f47e0"
       "43e5810ffe093c8ac271e30c01463007d31fbe07e4707d3a0ed118f9dd6b02ad3709db4"
       "587577d6ec1310a0e8efa50d90768"
       "e7f72884cb57a79bbcf9810b90ecb9eb8db160ccf003126bf90c8385eec85d19975073a"
       "e5104d24d0dc05ca206f88ec1503f"
       "d4ddef255010827af2664684efeb364749a7cebd744c69a30629d896048a3cd8b871ced"
       "9b9dfc9b5c33072cbf0e51197f436"
       "c953877cdded55f6481bea38e7206da3187dbbbf38416801c2ac8ca2ac57fc1951a824a"
       "fb6fe2064d6159817d716a92983ec"
       "33089f7dc0548a2b2079ac5a68f491d17c0bd08b3021c72ce0db28f7fec8e8ce28242bf"
       "e9b865bd34534da6c8a104519c66a"
       "961c4dc233d571db6562d75cbcb06698be722f3ff59d21787f07922851da5fcc4edad65"
       "119225285bc7aa752034f9bdfaad5"
       "4950c3dcd6f67227f1a7e585a445221024f58c3978010ae6"},
  };
}

// Checks the bytes against the independent reference and checks that the egress side opens the
// reference bytes, not only this encryptor's output.
TEST(IpSecEspTest, SealsKnownAnswersAndOpensThemBack) {
  std::unique_ptr<IpSecEncryptor> encryptor = MakeEncryptorWithFixedIvs();
  std::unique_ptr<IpSecDecryptor> egress = MakeEgressDecryptor();
  for (const KnownAnswer& answer : KnownAnswers()) {
    SCOPED_TRACE(answer.name);
    const std::string packet = absl::HexStringToBytes(answer.packet_hex);
    // Queued right before its own Encrypt call, so each case draws exactly its own IV.
    QueuedIvs().push_back(absl::HexStringToBytes(answer.iv_hex));
    IpSecPacket sealed;
    // The empty IPv4 case succeeds: only an empty packet of kUnknown protocol is refused.
    ASSERT_OK(encryptor->Encrypt(packet, answer.protocol, &sealed));
    EXPECT_EQ(absl::BytesToHexString(sealed.datagram()), answer.datagram_hex);

    IpSecPacket opened;
    IPProtocol protocol = IPProtocol::kUnknown;
    // Opens the expected bytes, so even if sealing differed, this still checks the decryptor
    // against the reference.
    ASSERT_OK(egress->Decrypt(absl::HexStringToBytes(answer.datagram_hex),
                              &opened, &protocol));
    EXPECT_EQ(opened.plaintext(), packet);
    EXPECT_EQ(protocol, answer.protocol);
  }
}

// Worked sizes: a 20-byte packet gets (14 - 20) mod 16 = 10 padding bytes plus 2 trailer bytes,
// giving 32 bytes of plaintext; 8 header + 8 IV + 32 + 16 tag = 64. For 14 bytes the padding is 0,
// giving 16 and 48. For 1390 it is 0, giving 1392 and 1424.
TEST(IpSecEspTest, DatagramSizesFollowThePadding) {
  struct Case {
    size_t packet_size;
    size_t datagram_size;
  };
  std::unique_ptr<IpSecEncryptor> encryptor = MakeEncryptorWithFixedIvs();
  // 15 and 16 bytes land on 64 like 20 does, because padding always rounds the plaintext plus
  // trailer up to a multiple of 16.
  for (const Case& c : std::vector<Case>{
           {20, 64}, {14, 48}, {0, 48}, {15, 64}, {16, 64}, {1390, 1424}}) {
    SCOPED_TRACE(c.packet_size);
    IpSecPacket sealed;
    ASSERT_OK(encryptor->Encrypt(MakeIpPacket(4, c.packet_size),
                                 IPProtocol::kIPv4, &sealed));
    EXPECT_EQ(sealed.datagram().size(), c.datagram_size);
    // data_size() always runs 16 bytes short of the datagram's length.
    EXPECT_EQ(sealed.data_size() + 16, c.datagram_size);
  }
}

// With kUnknown, the high nibble of the first byte picks the protocol: 0x45 gives IPv4 and 0x60
// gives IPv6. The decryptor reports it back from the trailer's next-header byte.
TEST(IpSecEspTest, UnknownProtocolReadsTheVersionNibble) {
  std::unique_ptr<IpSecEncryptor> encryptor = MakeEncryptorWithFixedIvs();
  std::unique_ptr<IpSecDecryptor> egress = MakeEgressDecryptor();
  for (const auto& [first_byte, expected] :
       std::vector<std::pair<char, IPProtocol>>{{'\x45', IPProtocol::kIPv4},
                                                {'\x60', IPProtocol::kIPv6}}) {
    // Built as an IPv4 packet; only its first byte changes per case.
    std::string packet = MakeIpPacket(4, 28);
    packet[0] = first_byte;
    IpSecPacket sealed;
    ASSERT_OK(encryptor->Encrypt(packet, IPProtocol::kUnknown, &sealed));
    IpSecPacket opened;
    IPProtocol protocol = IPProtocol::kUnknown;
    ASSERT_OK(egress->Decrypt(sealed.datagram(), &opened, &protocol));
    EXPECT_EQ(protocol, expected);
    EXPECT_EQ(opened.plaintext(), packet);
  }
}

// The second round shows that the counter belongs to the encryptor: a new one restarts at 0.
TEST(IpSecEspTest, SequenceNumbersStartAtZeroPerEncryptor) {
  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<IpSecEncryptor> encryptor = MakeEncryptorWithFixedIvs();
    for (uint32_t expected = 0; expected < 3; ++expected) {
      IpSecPacket sealed;
      ASSERT_OK(
          encryptor->Encrypt(MakeIpPacket(4, 20), IPProtocol::kIPv4, &sealed));
      // Bytes 0..3 are the SPI and bytes 4..7 the sequence number, both big-endian, so the number
      // prints as eight zero-padded hex digits.
      EXPECT_EQ(absl::BytesToHexString(sealed.datagram().substr(0, 8)),
                absl::StrCat("12345678", absl::Hex(expected, absl::kZeroPad8)));
    }
  }
}

// An expected Encrypt refusal. |logged| says whether the message must also appear as an error
// line.
struct EncryptFailure {
  std::string name;
  std::string packet;
  IPProtocol protocol;
  absl::StatusCode code;
  std::string message;
  bool logged;
};

// Each refusal still draws one IV, so the IV is taken before any check. No refusal advances the
// counter, since the counter is only read at the sealing step.
TEST(IpSecEspTest, EncryptFailuresDrawAnIvAndSpendNoSequenceNumber) {
  std::string unexpected_version = MakeIpPacket(4, 20);
  unexpected_version[0] = '\x50';
  const std::vector<EncryptFailure> failures = {
      {"empty unknown", "", IPProtocol::kUnknown, absl::StatusCode::kInternal,
       "Empty packet to encrypt", false},
      {"version 5", unexpected_version, IPProtocol::kUnknown,
       absl::StatusCode::kInternal, "Packet with unexpected IPProtocol", true},
      {"protocol value 3", MakeIpPacket(4, 20), static_cast<IPProtocol>(3),
       absl::StatusCode::kInternal, "Packet with unexpected IPProtocol", true},
      {"1391 bytes", MakeIpPacket(4, 1391), IPProtocol::kIPv4,
       absl::StatusCode::kInternal, "Input packet is too large to be encrypted",
       true},
  };
  std::unique_ptr<IpSecEncryptor> encryptor = MakeEncryptorWithFixedIvs();
  for (const EncryptFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    vt_testing::ScopedLogCapture capture;
    // Measured per case, so a refusal that drew no IV, or drew two, fails on its own line.
    const int draws_before = iv_draws;
    IpSecPacket sealed;
    absl::Status status =
        encryptor->Encrypt(failure.packet, failure.protocol, &sealed);
    EXPECT_EQ(status.code(), failure.code);
    EXPECT_EQ(status.message(), failure.message);
    if (failure.logged) {
      EXPECT_TRUE(LoggedError(capture, failure.message));
    } else {
      // The empty-packet refusal returns its status without writing that text to the log.
      EXPECT_FALSE(capture.Contains(failure.message));
    }
    // A refusal still draws exactly one IV.
    EXPECT_EQ(iv_draws, draws_before + 1);
  }
  // None of them reached the sealing step, so the first datagram still carries
  // sequence number 0.
  IpSecPacket sealed;
  ASSERT_OK(
      encryptor->Encrypt(MakeIpPacket(4, 20), IPProtocol::kIPv4, &sealed));
  // Bytes 4..7 hold the sequence number.
  EXPECT_EQ(absl::BytesToHexString(sealed.datagram().substr(4, 4)), "00000000");
}

// A datagram the egress would send: sealed with the downlink key and salt, over
// |plaintext| taken as is.
std::string Downlink(absl::string_view plaintext, uint32_t spi = 0xabcdef01,
                     uint32_t sequence_number = 9) {
  return SealRawEsp(TestDownlinkKey(), TestDownlinkSalt(), spi, sequence_number,
                    "\x01\x02\x03\x04\x05\x06\x07\x08", plaintext);
}

// Builds an ESP plaintext by hand: the packet, the given padding, a pad-length byte equal to the
// padding's size, and the next-header byte. Nothing is checked, so tests can make malformed
// trailers.
std::string WithTrailer(absl::string_view packet, std::string padding,
                        uint8_t next_header) {
  std::string plaintext(packet);
  plaintext += padding;
  // The length is the size cast to a byte, so more than 255 bytes of padding would wrap.
  plaintext.push_back(static_cast<char>(padding.size()));
  plaintext.push_back(static_cast<char>(next_header));
  return plaintext;
}

// Flips one bit (0x10) of the given byte and leaves the rest unchanged.
std::string FlipBit(std::string datagram, size_t byte) {
  datagram[byte] ^= 0x10;
  return datagram;
}

// An expected Decrypt refusal. An empty |logged| means the message must not be logged at all.
struct DecryptFailure {
  std::string name;
  std::string datagram;
  absl::StatusCode code;
  std::string message;
  std::string logged;  // the error line, or empty when nothing is logged
};

// Each case checks the status code and message, the exact error line (or its absence), and that no
// plaintext is left in |opened|.
TEST(IpSecEspTest, DecryptFailures) {
  // A valid 64-byte datagram: 20 + 10 + 2 = 32 bytes of plaintext, plus 16 bytes of header and IV,
  // plus a 16-byte tag. The byte-changing cases start from it.
  const std::string good = Downlink(WithTrailer(
      MakeIpPacket(4, 20), "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 4));
  // Byte 0 is in the SPI and byte 7 in the sequence number. Both are authenticated but not
  // encrypted, so changing either makes the open fail.
  std::string other_spi = good;
  other_spi[0] ^= 0x01;
  std::string other_sequence = good;
  other_sequence[7] ^= 0x01;
  // The two-byte plaintext [0, 4] has its pad-length byte raised to 20, more than the 2 bytes
  // there are.
  std::string wrong_padding_length = WithTrailer("", "", 4);
  wrong_padding_length[0] =
      20;  // claims 20 bytes of padding in a 2-byte plaintext
  // Byte offsets in |good|: 0..3 SPI, 4..7 sequence number, 8..15 IV, 16 onward ciphertext, and
  // the last 16 bytes the tag. 16 bytes is refused before opening, 17 reaches the open and fails
  // there, and 1425 is one byte over the 1424-byte datagram of a 1390-byte packet. Padding must
  // count up 1, 2, 3, so 1, 2, 4 is refused, and next header 17 is refused without a log line.
  const std::vector<DecryptFailure> failures = {
      {"16 bytes", std::string(16, 'x'), absl::StatusCode::kInvalidArgument,
       "Packet size is too small", "Packet size is too small: 16"},
      {"17 bytes", good.substr(0, 17), absl::StatusCode::kInternal,
       "EVP_AEAD_CTX_open failed", "EVP_AEAD_CTX_open failed"},
      {"1425 bytes", std::string(1425, 'x'), absl::StatusCode::kInvalidArgument,
       "Packet size is too large", "Packet size is too large: 1425"},
      {"flipped SPI bit", FlipBit(good, 1), absl::StatusCode::kInternal,
       "EVP_AEAD_CTX_open failed", "EVP_AEAD_CTX_open failed"},
      {"other SPI", other_spi, absl::StatusCode::kInternal,
       "EVP_AEAD_CTX_open failed", "EVP_AEAD_CTX_open failed"},
      {"other sequence number", other_sequence, absl::StatusCode::kInternal,
       "EVP_AEAD_CTX_open failed", "EVP_AEAD_CTX_open failed"},
      {"flipped IV bit", FlipBit(good, 12), absl::StatusCode::kInternal,
       "EVP_AEAD_CTX_open failed", "EVP_AEAD_CTX_open failed"},
      {"flipped ciphertext bit", FlipBit(good, 20), absl::StatusCode::kInternal,
       "EVP_AEAD_CTX_open failed", "EVP_AEAD_CTX_open failed"},
      {"flipped tag bit", FlipBit(good, good.size() - 1),
       absl::StatusCode::kInternal, "EVP_AEAD_CTX_open failed",
       "EVP_AEAD_CTX_open failed"},
      {"sealed with the uplink key",
       SealRawEsp(testing::TestUplinkKey(), testing::TestUplinkSalt(), 1, 0,
                  "\x01\x02\x03\x04\x05\x06\x07\x08", WithTrailer("", "", 4)),
       absl::StatusCode::kInternal, "EVP_AEAD_CTX_open failed",
       "EVP_AEAD_CTX_open failed"},
      {"one-byte plaintext", Downlink("\x04"), absl::StatusCode::kInternal,
       "Unexpected decrypted packet data",
       "Unexpected decrypted packet data with size: 1"},
      {"next header 17", Downlink(WithTrailer(MakeIpPacket(4, 14), "", 17)),
       absl::StatusCode::kInvalidArgument, "Unsupported protocol: 17", ""},
      {"padding longer than the packet", Downlink(wrong_padding_length),
       absl::StatusCode::kInternal, "Packet has wrong padding",
       "Packet has wrong padding: 20"},
      {"padding 1, 2, 4",
       Downlink(WithTrailer(MakeIpPacket(4, 11), "\x01\x02\x04", 4)),
       absl::StatusCode::kInternal, "Packet has unexpected padding content",
       "Packet has unexpected padding content"},
  };
  // Each case gets a fresh decryptor, so the log limit that one decryptor applies never hides a
  // case's line.
  for (const DecryptFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    // A decryptor of its own: each one logs only the first few datagrams it
    // refuses in a row.
    std::unique_ptr<IpSecDecryptor> decryptor = MakeDecryptor();
    vt_testing::ScopedLogCapture capture;
    IpSecPacket opened;
    // Set to a real value on purpose: the test never checks what a refusal leaves in it.
    IPProtocol protocol = IPProtocol::kIPv6;
    absl::Status status =
        decryptor->Decrypt(failure.datagram, &opened, &protocol);
    EXPECT_EQ(status.code(), failure.code);
    EXPECT_EQ(status.message(), failure.message);
    if (failure.logged.empty()) {
      EXPECT_FALSE(capture.Contains(failure.message));
    } else {
      EXPECT_TRUE(LoggedError(capture, failure.logged));
    }
    // Holds for every refusal, including those found after the open succeeded.
    EXPECT_EQ(opened.data_size(), 0u);
  }
}

// The raw overload takes a caller buffer and its capacity. A null buffer is refused as
// InvalidArgument and logged, even though the capacity is large.
TEST(IpSecEspTest, RawDecryptRefusesANullOutput) {
  vt_testing::ScopedLogCapture capture;
  size_t size = 0;
  IPProtocol protocol = IPProtocol::kUnknown;
  absl::Status status = MakeDecryptor()->Decrypt(std::string(64, 'x'), nullptr,
                                                 1408, &size, &protocol);
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(status.message(), "output data buffer is null");
  EXPECT_TRUE(LoggedError(capture, "output data buffer is null"));
}

// The 80-byte datagram needs 64 bytes of buffer: its size less the 16 bytes of SPI, sequence
// number and IV. That is 16 more than the 48-byte plaintext, so 63 is refused even though the
// 46-byte packet would fit.
TEST(IpSecEspTest, RawDecryptMeasuresCapacityWithoutTheHeader) {
  // Next header 41 marks IPv6; the padding is empty because 46 + 2 is already a multiple of 16.
  const std::string datagram =
      Downlink(WithTrailer(MakeIpPacket(6, 46), "", 41));  // 16 + 48 + 16 bytes
  std::unique_ptr<IpSecDecryptor> decryptor = MakeDecryptor();
  std::string output(64, '\0');
  size_t size = 0;
  IPProtocol protocol = IPProtocol::kUnknown;
  EXPECT_EQ(decryptor->Decrypt(datagram, output.data(), 63, &size, &protocol)
                .message(),
            "Packet size is too large");
  // The earlier refusal leaves the decryptor usable: the same datagram opens on the next call.
  ASSERT_OK(decryptor->Decrypt(datagram, output.data(), 64, &size, &protocol));
  EXPECT_EQ(size, 46u);
  EXPECT_EQ(protocol, IPProtocol::kIPv6);
  EXPECT_EQ(output.substr(0, size), MakeIpPacket(6, 46));
}

// The decryptor checks neither the SPI nor the sequence number, and it opens the same datagram
// twice. 33 + 13 + 2 = 48 bytes keeps the plaintext block-aligned.
TEST(IpSecEspTest, AcceptsAnySpiAndSequenceNumberAndReplays) {
  std::unique_ptr<IpSecDecryptor> decryptor = MakeDecryptor();
  const std::string packet = MakeIpPacket(4, 33);
  const std::string trailer_padding =
      "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d";
  for (const auto& [spi, sequence_number] :
       std::vector<std::pair<uint32_t, uint32_t>>{
           {0, 0}, {kTestUplinkSpi, 0xffffffff}, {7, 7}}) {
    const std::string datagram =
        Downlink(WithTrailer(packet, trailer_padding, 4), spi, sequence_number);
    // The repeat opens the very same bytes, so no replay window refuses it.
    for (int replay = 0; replay < 2; ++replay) {
      IpSecPacket opened;
      IPProtocol protocol = IPProtocol::kUnknown;
      ASSERT_OK(decryptor->Decrypt(datagram, &opened, &protocol));
      EXPECT_EQ(opened.plaintext(), packet);
    }
  }
}

// A mutation of valid params, and the message each constructor must give. The encryptor names only
// uplink fields and the decryptor only downlink fields.
struct CreateFailure {
  std::string name;
  std::function<void(TransformParams*)> change;
  std::string encryptor_message;
  std::string decryptor_message;
};

// Both constructors must refuse each case with InvalidArgument and log the same text as an error.
TEST(IpSecEspTest, CreateChecksTheKeyMaterial) {
  const std::vector<CreateFailure> failures = {
      {"bridge kind",
       [](TransformParams* p) {
         p->mutable_bridge()->set_uplink_key(std::string(32, 'k'));
       },
       "TransformParams.IpSecTransformParams is null",
       "TransformParams.IpSecTransformParams is null"},
      {"no keys",
       [](TransformParams* p) {
         p->mutable_ipsec()->clear_uplink_key();
         p->mutable_ipsec()->clear_downlink_key();
       },
       "TransformParams.IpSecTransformParams has no uplink_key",
       "TransformParams.IpSecTransformParams has no downlink_key"},
      {"no salts",
       [](TransformParams* p) {
         p->mutable_ipsec()->clear_uplink_salt();
         p->mutable_ipsec()->clear_downlink_salt();
       },
       "TransformParams.IpSecTransformParams has no uplink_salt",
       "TransformParams.IpSecTransformParams has no downlink_salt"},
      {"31-byte keys",
       [](TransformParams* p) {
         p->mutable_ipsec()->set_uplink_key(std::string(31, 'k'));
         p->mutable_ipsec()->set_downlink_key(std::string(31, 'k'));
       },
       "TransformParams.IpSecTransformParams has a uplink_key with wrong size",
       "TransformParams.IpSecTransformParams has a downlink_key with wrong "
       "size"},
      {"5-byte salts",
       [](TransformParams* p) {
         p->mutable_ipsec()->set_uplink_salt(std::string(5, 's'));
         p->mutable_ipsec()->set_downlink_salt(std::string(5, 's'));
       },
       "TransformParams.IpSecTransformParams has a uplink_salt with wrong size",
       "TransformParams.IpSecTransformParams has a downlink_salt with wrong "
       "size"},
      {"wrong-sized key and missing salt: the missing salt is named first",
       [](TransformParams* p) {
         p->mutable_ipsec()->set_uplink_key(std::string(31, 'k'));
         p->mutable_ipsec()->clear_uplink_salt();
         p->mutable_ipsec()->set_downlink_key(std::string(31, 'k'));
         p->mutable_ipsec()->clear_downlink_salt();
       },
       "TransformParams.IpSecTransformParams has no uplink_salt",
       "TransformParams.IpSecTransformParams has no downlink_salt"},
  };
  // One capture spans both Create calls, so both must log their messages.
  for (const CreateFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    TransformParams params = TestTransformParams();
    failure.change(&params);
    vt_testing::ScopedLogCapture capture;
    absl::Status encryptor =
        IpSecEncryptor::Create(kTestUplinkSpi, params).status();
    EXPECT_EQ(encryptor.code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(encryptor.message(), failure.encryptor_message);
    EXPECT_TRUE(LoggedError(capture, failure.encryptor_message));
    absl::Status decryptor = IpSecDecryptor::Create(params).status();
    EXPECT_EQ(decryptor.code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(decryptor.message(), failure.decryptor_message);
    EXPECT_TRUE(LoggedError(capture, failure.decryptor_message));
  }
}

// Uses Create directly, not MakeEncryptorWithFixedIvs, so the IVs come from the secure source and
// the shared non-atomic counter is not touched from many threads. 8 threads times 500 calls must
// yield 4000 distinct 4-byte sequence fields.
TEST(IpSecEspTest, ConcurrentEncryptsTakeDistinctSequenceNumbers) {
  absl::StatusOr<std::unique_ptr<IpSecEncryptor>> encryptor =
      IpSecEncryptor::Create(kTestUplinkSpi, TestTransformParams());
  ASSERT_OK(encryptor.status());
  std::unique_ptr<IpSecDecryptor> egress = MakeEgressDecryptor();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  // The set is shared by all threads and guarded by the mutex, which is held only for the
  // insertion.
  struct {
    absl::Mutex mutex;
    std::set<std::string> seen ABSL_GUARDED_BY(mutex);
  } sequence_numbers;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t]() {
      // A different packet size per thread, so a datagram that opens with another thread's packet
      // fails the comparison.
      const std::string packet = MakeIpPacket(6, 100 + t);
      for (int i = 0; i < kPerThread; ++i) {
        IpSecPacket sealed;
        // A failed ASSERT only returns from this thread's lambda. The final count then comes up
        // short.
        ASSERT_OK((*encryptor)->Encrypt(packet, IPProtocol::kIPv6, &sealed));
        IpSecPacket opened;
        IPProtocol protocol;
        ASSERT_OK(egress->Decrypt(sealed.datagram(), &opened, &protocol));
        ASSERT_EQ(opened.plaintext(), packet);
        absl::MutexLock lock(&sequence_numbers.mutex);
        sequence_numbers.seen.insert(
            std::string(sealed.datagram().substr(4, 4)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  absl::MutexLock lock(&sequence_numbers.mutex);
  // Any duplicate sequence number, or any call that failed, leaves fewer than 4000 entries.
  EXPECT_EQ(sequence_numbers.seen.size(),
            static_cast<size_t>(kThreads * kPerThread));
}

// A zero length gives an empty string. Two 16-byte draws are compared, so a source that repeats
// its output fails.
TEST(IpSecEspTest, SecureRandomStringDrawsTheRequestedLength) {
  EXPECT_EQ(crypto::CreateSecureRandomString(0), "");
  EXPECT_EQ(crypto::CreateSecureRandomString(8).size(), 8u);
  EXPECT_NE(crypto::CreateSecureRandomString(16),
            crypto::CreateSecureRandomString(16));
}

// Anyone who can reach the client's port can send datagrams that do not
// open: a flood of them logs the first few lines, then about one a second.
TEST(IpSecEspTest, AFloodOfRefusedDatagramsLogsAFewLines) {
  std::unique_ptr<IpSecDecryptor> decryptor = MakeDecryptor();
  vt_testing::ScopedLogCapture capture;
  const absl::Time start = absl::Now();
  // The two lengths fail at different steps: 16 bytes is refused before opening, and 64 bytes of
  // garbage fails to open. Alternating them covers both log lines.
  const std::string short_datagram(16, 'x');
  const std::string garbage(64, 'x');
  constexpr int kDatagrams = 2000;
  for (int i = 0; i < kDatagrams; ++i) {
    IpSecPacket opened;
    IPProtocol protocol = IPProtocol::kUnknown;
    ASSERT_FALSE(
        decryptor
            ->Decrypt(i % 2 == 0 ? short_datagram : garbage, &opened, &protocol)
            .ok());
  }
  // Rounded up by one second, so a run of under a second still allows one line past the first
  // five.
  const int64_t seconds = absl::ToInt64Seconds(absl::Now() - start) + 1;
  const int logged = capture.Count("Packet size is too small: 16") +
                     capture.Count("EVP_AEAD_CTX_open failed");
  // The first lines keep their texts; the bound allows one more line for
  // every second the loop took, however slow the machine.
  EXPECT_GE(logged, 5);
  // At least five lines and at most five plus one per second, counting both texts together. A
  // limit that logged every refusal would give about 2000.
  EXPECT_LE(logged, 5 + seconds);
  EXPECT_TRUE(LoggedError(capture, "Packet size is too small: 16"));
  EXPECT_TRUE(LoggedError(capture, "EVP_AEAD_CTX_open failed"));
}

// Both calls end the process on a failed check instead of returning an error: a negative length,
// and a data size over kMaxIpsecDataSize.
TEST(IpSecEspDeathTest, ProgrammingErrorsAreFatal) {
  EXPECT_DEATH(crypto::CreateSecureRandomString(-1), "desired_len >= 0");
  EXPECT_DEATH(
      {
        IpSecPacket packet;
        packet.set_data_size(kMaxIpsecDataSize + 1);
      },
      "Check failed: size <= kMaxIpsecDataSize");
}

}  // namespace
}  // namespace privacy::tundra::datapath::ipsec
