/*
 * Exercises AddEgressResponse::FromProto on canned replies whose JSON body is given as text. It
 * checks the decoded data-plane and IKE members, the exact InvalidArgument text for each malformed
 * or refused member, the failures of the body as a whole, and the state of a holder that was never
 * decoded. Most cases go through DecodeDataplane, which puts the given member set under the body's
 * only key "zarn_dataplane", so each table row exercises one member. The table-driven loops wrap
 * each row in SCOPED_TRACE with its input, so a failing row names itself. Statuses are compared
 * whole, code and message together.
 */
#include "privacy/net/tundra/add_egress_response.h"

#include <string>

#include "absl/base/log_severity.h"
#include "absl/status/status.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/engine/log_lines.h"
#include "testing/log_capture.h"

namespace privacy::tundra {
namespace {

using ::privacy::tundra::fakes::HasLogLine;
using ::privacy::zarn::ZarnDataplaneResponse;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every test reply carries code 200 and the given text as its JSON body, so only the body differs
// between cases.
HttpResponse Reply(const std::string& body) {
  HttpResponse response;
  response.mutable_status()->set_code(200);
  response.set_json_body(body);
  return response;
}

// Decodes a body whose only member is "zarn_dataplane" with `dataplane`.
absl::StatusOr<ZarnDataplaneResponse> DecodeDataplane(
    const std::string& dataplane) {
  absl::StatusOr<AddEgressResponse> response = AddEgressResponse::FromProto(
      Reply(R"({"zarn_dataplane":)" + dataplane + "}"));
  // A decode failure is returned before the data-plane accessor is reached, so a caller sees the
  // first error whether it came from the body or from a member.
  if (!response.ok()) return response.status();
  return response->zarn_dataplane_response();
}

// Also shows that unknown members such as "unknown" are ignored rather than refused, and that
// non-object elements of user_private_ip are skipped.
TEST(AddEgressResponseTest, DecodesAFullDataplaneAnswer) {
  absl::StatusOr<ZarnDataplaneResponse> dataplane = DecodeDataplane(
      R"({"user_private_ip":[{"ipv4_range":"10.2.0.1/32","ipv6_range":"fd00::1/128"},)"
      R"("skipped",{"ipv6_range":"fd00::2/128"},{}],)"
      R"("egress_point_sock_addr":["192.0.2.1:2153","[2001:db8::1]:2153"],)"
      R"("egress_point_public_value":"AAECAw==","server_nonce":"BAUG",)"
      R"("uplink_spi":4294967295,"mss_detection_sock_addr":["192.0.2.9:2153"],)"
      R"("expiry":"2023-06-22T12:00:00Z","unknown":true})");
  ASSERT_TRUE(dataplane.ok()) << dataplane.status();
  // Four array elements give three entries. The first object yields one entry per range it holds,
  // ipv4 first and then ipv6. The bare string "skipped" and the empty object yield none, so index
  // 2 is the second object's ipv6 range.
  ASSERT_EQ(dataplane->user_private_ip_size(), 3);
  EXPECT_EQ(dataplane->user_private_ip(0).ipv4_range(), "10.2.0.1/32");
  EXPECT_EQ(dataplane->user_private_ip(1).ipv6_range(), "fd00::1/128");
  EXPECT_EQ(dataplane->user_private_ip(2).ipv6_range(), "fd00::2/128");
  EXPECT_THAT(dataplane->egress_point_sock_addr(),
              ElementsAre("192.0.2.1:2153", "[2001:db8::1]:2153"));
  // The expected value is built with an explicit length of 4 because its first byte is zero; a
  // plain C-string literal would stop there and compare as empty.
  EXPECT_EQ(dataplane->egress_point_public_value(), std::string("\0\1\2\3", 4));
  EXPECT_EQ(dataplane->server_nonce(), "\4\5\6");
  // The largest 32-bit value is accepted; the out-of-range rows further down show that one more is
  // refused.
  EXPECT_EQ(dataplane->uplink_spi(), 4294967295u);
  EXPECT_THAT(dataplane->mss_detection_sock_addr(),
              ElementsAre("192.0.2.9:2153"));
  // The expected seconds come from a civil time in UTC, so the check does not depend on the
  // machine's local zone; the trailing "Z" parses as UTC with zero nanoseconds.
  EXPECT_EQ(
      dataplane->expiry().seconds(),
      absl::ToUnixSeconds(absl::FromCivil(
          absl::CivilSecond(2023, 6, 22, 12, 0, 0), absl::UTCTimeZone())));
  EXPECT_EQ(dataplane->expiry().nanos(), 0);
}

TEST(AddEgressResponseTest, EmptyOrNonObjectDataplaneIsAnEmptyAnswer) {
  // A number, an array and null under "zarn_dataplane" decode exactly like an empty object: no
  // addresses, SPI 0 and no expiry, and no error.
  for (const char* dataplane : {"{}", "5", "[]", "null"}) {
    SCOPED_TRACE(dataplane);
    absl::StatusOr<ZarnDataplaneResponse> decoded = DecodeDataplane(dataplane);
    ASSERT_TRUE(decoded.ok()) << decoded.status();
    EXPECT_THAT(decoded->egress_point_sock_addr(), IsEmpty());
    EXPECT_EQ(decoded->uplink_spi(), 0u);
    EXPECT_FALSE(decoded->has_expiry());
  }
}

TEST(AddEgressResponseTest, UplinkSpiMustFit32Bits) {
  struct Case {
    const char* value;
    uint32_t spi;
  };
  const Case cases[] = {
      {"7", 7}, {"0", 0}, {"-0", 0}, {"4294967295", 4294967295u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    absl::StatusOr<ZarnDataplaneResponse> decoded =
        DecodeDataplane(std::string(R"({"uplink_spi":)") + c.value + "}");
    ASSERT_TRUE(decoded.ok()) << decoded.status();
    EXPECT_EQ(decoded->uplink_spi(), c.spi);
  }
}

// Each row breaks one member, and the message names that member.
TEST(AddEgressResponseTest, DataplaneMemberFailures) {
  struct Case {
    const char* dataplane;
    absl::Status status;
  };
  const Case cases[] = {
      {R"({"user_private_ip":{}})",
       absl::InvalidArgumentError("user_private_ip field was not an array")},
      {R"({"user_private_ip":[{"ipv4_range":4}]})",
       absl::InvalidArgumentError("ipv4_range value is not a string")},
      {R"({"user_private_ip":[{"ipv6_range":[]}]})",
       absl::InvalidArgumentError("ipv6_range value is not a string")},
      {R"({"egress_point_sock_addr":"192.0.2.1:1"})",
       absl::InvalidArgumentError(
           "egress_point_sock_addr is not of array type")},
      {R"({"egress_point_sock_addr":["192.0.2.1:1",5]})",
       absl::InvalidArgumentError(
           "egress_point_sock_addr element is not of type string")},
      {R"({"egress_point_public_value":1})",
       absl::InvalidArgumentError(
           "egress_point_public_value value is not a string")},
      {R"({"egress_point_public_value":"a*b="})",
       absl::InvalidArgumentError(
           "egress_point_public_value value is not valid base64")},
      {R"({"server_nonce":12})",
       absl::InvalidArgumentError("server_nonce value is not a string")},
      {R"({"server_nonce":"ab!c"})",
       absl::InvalidArgumentError("server_nonce value is not valid base64")},
      {R"({"uplink_spi":1.5})",
       absl::InvalidArgumentError("uplink_spi value is incorrect type")},
      {R"({"uplink_spi":"7"})",
       absl::InvalidArgumentError("uplink_spi value is incorrect type")},
      {R"({"mss_detection_sock_addr":[null]})",
       absl::InvalidArgumentError(
           "mss_detection_sock_addr element is not of type string")},
      {R"({"expiry":5})",
       absl::InvalidArgumentError("expiry timestamp is not a string")},
      {R"({"expiry":"2023-06-22 12:00:00"})",
       absl::InvalidArgumentError(
           "Unable to parse timestamp [2023-06-22 12:00:00]")},
      // The first error met, in decoding order, is the one reported.
      {R"({"expiry":5,"server_nonce":1})",
       absl::InvalidArgumentError("server_nonce value is not a string")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataplane);
    // The capture is created anew for each row, so HasLogLine sees only that row's lines, which
    // must include the status text logged at ERROR.
    vt_testing::ScopedLogCapture logs;
    EXPECT_EQ(DecodeDataplane(c.dataplane).status(), c.status);
    EXPECT_TRUE(
        HasLogLine(logs, absl::LogSeverity::kError, c.status.ToString()));
  }
}

// Text and numbers that would be used other than they were checked, or cut
// to fit, are refused with the member's name before the answer is used.
TEST(AddEgressResponseTest, RefusesHostileMembers) {
  struct Case {
    const char* dataplane;
    std::string message;
  };
  // Reason texts shared by several rows below; each message is the member name, the offending
  // value, then the reason in parentheses.
  const std::string kNoPortOrBrackets =
      "(IP address must be written without a port or brackets)";
  const std::string kBadPort = "(port is not a number from 1 to 65535)";
  // NUL bytes appear in the messages as \000, so the logged text stays printable. A prefix length
  // must be plain digits within the family's range, so "/ 8", "/+8" and "/129" on IPv6 fail. A
  // port must be plain digits from 1 to 65535, so a space, a sign, 0 or 99999 fails.
  const Case cases[] = {
      {R"({"user_private_ip":[{"ipv4_range":"10.2.0.7\u0000junk/32"}]})",
       R"(ipv4_range value is refused: 10.2.0.7\000junk/32 (IP address contains a NUL byte))"},
      {R"({"user_private_ip":[{"ipv4_range":"10.2.0.7:99/32"}]})",
       "ipv4_range value is refused: 10.2.0.7:99/32 " + kNoPortOrBrackets},
      {R"({"user_private_ip":[{"ipv6_range":"[fd00::7]/128"}]})",
       "ipv6_range value is refused: [fd00::7]/128 " + kNoPortOrBrackets},
      {R"({"user_private_ip":[{"ipv4_range":"10.2.0.7/ 8"}]})",
       "ipv4_range value is refused: 10.2.0.7/ 8 (Invalid IP address range.)"},
      {R"({"user_private_ip":[{"ipv4_range":"10.2.0.7/+8"}]})",
       "ipv4_range value is refused: 10.2.0.7/+8 (Invalid IP address range.)"},
      {R"({"user_private_ip":[{"ipv6_range":"fd00::7/129"}]})",
       "ipv6_range value is refused: fd00::7/129 (IP address range out of "
       "range.)"},
      {R"({"user_private_ip":[{"ipv4_range":"10.2.0.7/32"},{"ipv6_range":"junk"}]})",
       "ipv6_range value is refused: junk (IPRange is neither v4 or v6)"},
      {R"({"egress_point_sock_addr":["127.0.0.1\u0000evil.example:4500"]})",
       R"(egress_point_sock_addr value is refused: 127.0.0.1\000evil.example:4500 (contains a NUL byte))"},
      {R"({"egress_point_sock_addr":["192.0.2.1:1","192.0.2.1:99999"]})",
       "egress_point_sock_addr value is refused: 192.0.2.1:99999 " + kBadPort},
      {R"({"egress_point_sock_addr":["192.0.2.1:-1"]})",
       "egress_point_sock_addr value is refused: 192.0.2.1:-1 " + kBadPort},
      {R"({"egress_point_sock_addr":["192.0.2.1: 80"]})",
       "egress_point_sock_addr value is refused: 192.0.2.1: 80 " + kBadPort},
      {R"({"egress_point_sock_addr":["192.0.2.1:+80"]})",
       "egress_point_sock_addr value is refused: 192.0.2.1:+80 " + kBadPort},
      {R"({"egress_point_sock_addr":["192.0.2.1:0"]})",
       "egress_point_sock_addr value is refused: 192.0.2.1:0 " + kBadPort},
      {R"({"egress_point_sock_addr":["[1.2.3.4]:80"]})",
       "egress_point_sock_addr value is refused: [1.2.3.4]:80 (brackets "
       "around something other than an IPv6 address)"},
      {R"({"mss_detection_sock_addr":["192.0.2.1"]})",
       "mss_detection_sock_addr value is refused: 192.0.2.1 (missing port)"},
      {R"({"uplink_spi":4294967296})", "uplink_spi value is out of range"},
      {R"({"uplink_spi":4294967301})", "uplink_spi value is out of range"},
      {R"({"uplink_spi":-1})", "uplink_spi value is out of range"},
      {R"({"uplink_spi":18446744073709551615})",
       "uplink_spi value is out of range"},
  };
  // One refused element fails the whole decode, even when an earlier element was valid.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataplane);
    EXPECT_EQ(DecodeDataplane(c.dataplane).status(),
              absl::InvalidArgumentError(c.message));
  }

  // A host name in place of a literal passes: the address selector drops it.
  absl::StatusOr<ZarnDataplaneResponse> named = DecodeDataplane(
      R"({"egress_point_sock_addr":["egress.example:4500","192.0.2.1:4500"]})");
  // Order is kept and the host name is passed through unchanged.
  ASSERT_TRUE(named.ok()) << named.status();
  EXPECT_THAT(named->egress_point_sock_addr(),
              ElementsAre("egress.example:4500", "192.0.2.1:4500"));

  // The IKE server_address is checked as a host name, so an embedded NUL byte is refused there as
  // well.
  absl::StatusOr<AddEgressResponse> ike = AddEgressResponse::FromProto(
      Reply(R"({"ike":{"server_address":"192.0.2.1\u0000.x"}})"));
  EXPECT_EQ(
      ike.status(),
      absl::InvalidArgumentError(
          R"(server_address value is refused: 192.0.2.1\000.x (host name contains a NUL byte))"));
}

// Failures of the body itself, before any member is read. Malformed JSON is an InternalError,
// while valid JSON of the wrong shape is an InvalidArgumentError.
TEST(AddEgressResponseTest, BodyFailures) {
  struct Case {
    const char* body;
    absl::Status status;
  };
  const Case cases[] = {
      {"", absl::InvalidArgumentError(
               "No datapath found in the AddEgressResponse.")},
      {"{\"zarn_dataplane\":",
       absl::InternalError("Failed to convert string to JSON object.")},
      {"[]", absl::InvalidArgumentError("JSON body was not a JSON object.")},
      {"{}", absl::InvalidArgumentError(
                 "No ZARN dataplane found in the AddEgressResponse.")},
      {R"({"zarn":{}})",
       absl::InvalidArgumentError(
           "No ZARN dataplane found in the AddEgressResponse.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(AddEgressResponse::FromProto(Reply(c.body)).status(), c.status);
  }
  // A reply whose JSON body was never set fails the same way as an empty body.
  HttpResponse no_body;
  EXPECT_EQ(AddEgressResponse::FromProto(no_body).status(),
            absl::InvalidArgumentError(
                "No datapath found in the AddEgressResponse."));
}

// Here the "ike" member carries a server_address of the wrong type, which on its own fails (see
// IkeMemberFailures). The decode still succeeds and no IKE answer is kept, so "ike" is not read at
// all when a data plane is present.
TEST(AddEgressResponseTest, DataplaneWinsOverIke) {
  absl::StatusOr<AddEgressResponse> both = AddEgressResponse::FromProto(Reply(
      R"({"ike":{"server_address":5},"zarn_dataplane":{"uplink_spi":3}})"));
  ASSERT_TRUE(both.ok()) << both.status();
  EXPECT_EQ(both->zarn_dataplane_response()->uplink_spi(), 3u);
  EXPECT_FALSE(both->ike_response().has_value());
  EXPECT_TRUE(both->parsing_status().ok());
}

// client_id and shared_secret are base64-decoded, here to "id" and "secret", while server_address
// is kept as text. An IKE-only answer has no data plane, so that accessor reports
// FailedPrecondition.
TEST(AddEgressResponseTest, DecodesAnIkeAnswer) {
  absl::StatusOr<AddEgressResponse> ike = AddEgressResponse::FromProto(
      Reply(R"({"ike":{"client_id":"aWQ=","shared_secret":"c2VjcmV0",)"
            R"("server_address":"192.0.2.7"}})"));
  ASSERT_TRUE(ike.ok()) << ike.status();
  ASSERT_TRUE(ike->ike_response().has_value());
  EXPECT_EQ(ike->ike_response()->client_id(), "id");
  EXPECT_EQ(ike->ike_response()->shared_secret(), "secret");
  EXPECT_EQ(ike->ike_response()->server_address(), "192.0.2.7");
  EXPECT_EQ(ike->zarn_dataplane_response().status(),
            absl::FailedPreconditionError("No dataplane response found"));
}

// IKE members are checked like data-plane members: text that must be base64 is refused when it is
// not valid base64.
TEST(AddEgressResponseTest, IkeMemberFailures) {
  struct Case {
    const char* ike;
    const char* message;
  };
  const Case cases[] = {
      {R"({"client_id":1})", "client_id value is not a string"},
      {R"({"client_id":"%%"})", "client_id value is not valid base64"},
      {R"({"shared_secret":true})", "shared_secret value is not a string"},
      {R"({"server_address":1})", "server_address value is incorrect type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ike);
    EXPECT_EQ(AddEgressResponse::FromProto(
                  Reply(std::string(R"({"ike":)") + c.ike + "}"))
                  .status(),
              absl::InvalidArgumentError(c.message));
  }
}

// A default-constructed holder keeps its initial Unknown status and has no data-plane answer.
TEST(AddEgressResponseTest, ANewHolderHasNoParsingStatus) {
  AddEgressResponse holder;
  EXPECT_EQ(holder.parsing_status(),
            absl::UnknownError("Initialized, no parsing status set"));
  EXPECT_EQ(holder.zarn_dataplane_response().status(),
            absl::FailedPreconditionError("No dataplane response found"));
}

}  // namespace
}  // namespace privacy::tundra
