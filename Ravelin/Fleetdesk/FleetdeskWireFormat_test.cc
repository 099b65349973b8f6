// The device-management messages as bytes: the encodings the server and the
// client rely on, and the parse rules (UTF-8, unknown fields, closed enums,
// required fields, packed lists).

#include "Ravelin/Fleetdesk/FleetdeskWireFormat.h"

#include <string>
#include <vector>

#include "Ravelin/Fleetdesk/proto/device_management.pb.h"
#include "Ravelin/Fleetdesk/proto/tarrant_settings.pb.h"
#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "gtest/gtest.h"

namespace fleetdesk {
namespace {

using namespace enterprise_management;  // NOLINT: the schema's many names

std::string Bytes(absl::string_view hex) {
  return absl::HexStringToBytes(absl::StrReplaceAll(hex, {{" ", ""}}));
}

std::string Hex(absl::string_view bytes) {
  return absl::AsciiStrToUpper(absl::BytesToHexString(bytes));
}

// A length-delimited field: tag byte(s), length, value.
std::string Field(absl::string_view tag_hex, absl::string_view value) {
  std::string out = Bytes(tag_hex);
  out.push_back(static_cast<char>(value.size()));
  absl::StrAppend(&out, value);
  return out;
}

TEST(WireFormatTest, RequestBodiesHaveTheirExactBytes) {
  FleetdeskRequest registration;
  RegisterBrowserRequest* browser =
      registration.mutable_register_browser_request();
  browser->set_machine_name("host");
  browser->set_os_platform("Mac");
  browser->set_os_version("14.2.1");
  EXPECT_EQ(Hex(SerializeWireMessage(registration)),
            "BA01130A04686F737412034D61631A0631342E322E31");

  // A fetch names a key version only when one is cached; version 0 is
  // written, which differs from none.
  FleetdeskRequest fetch;
  PolicyFetchRequest* request = fetch.mutable_policy_request()->add_requests();
  request->set_policy_type("vantor/machine-level-apps");
  request->set_signature_type(PolicyFetchRequest::Sha1Rsa);
  request->set_verification_key_hash("abcdefgh");
  const std::string type_hex = Hex("vantor/machine-level-apps");
  EXPECT_EQ(Hex(SerializeWireMessage(fetch)),
            "1A291A270A19" + type_hex + "18014A08" + Hex("abcdefgh"));
  request->set_public_key_version(0);
  EXPECT_EQ(Hex(SerializeWireMessage(fetch)),
            "1A2B1A290A19" + type_hex + "180120004A08" + Hex("abcdefgh"));

  FleetdeskRequest report;
  PolicyValidationReportRequest* validation =
      report.mutable_policy_validation_report_request();
  validation->set_policy_type("t");
  validation->set_validation_result_type(
      PolicyValidationReportRequest::ValidationResultTypeBadDmToken);
  EXPECT_EQ(Hex(SerializeWireMessage(report)),
            "DA0105"
            "0A0174"
            "1809");

  // A message field that was touched is written even when empty.
  FleetdeskRequest touched;
  touched.mutable_policy_request();
  EXPECT_EQ(Hex(SerializeWireMessage(touched)), "1A00");
}

TEST(WireFormatTest, ErrorDetailsParsePackedOrNotAndDropUnknownValues) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> details;
  };
  const Case cases[] = {
      {"unpacked", Bytes("B8 02 01"), {1}},
      {"packed", Bytes("BA 02 01 01"), {1}},
      {"a list with an unknown value", Bytes("BA 02 03 02 01 05"), {2, 1}},
      {"unpacked with an unknown value",
       Bytes("B8 02 02 B8 02 05 B8 02 01"),
       {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FleetdeskResponse response;
    ASSERT_TRUE(ParseWireMessage(c.bytes, &response).ok());
    EXPECT_EQ(std::vector<int>(response.error_detail().begin(),
                               response.error_detail().end()),
              c.details);
  }
  // Written unpacked; the unknown 5 is kept and written back.
  FleetdeskResponse response;
  ASSERT_TRUE(ParseWireMessage(Bytes("BA 02 03 02 01 05"), &response).ok());
  EXPECT_EQ(Hex(SerializeWireMessage(response)), "B80202B80201B80205");
}

TEST(WireFormatTest, AbsentFieldsReadAsDefaultsAndPresenceIsKept) {
  // Zero bytes: a reply with nothing in it.
  FleetdeskResponse empty;
  ASSERT_TRUE(ParseWireMessage("", &empty).ok());
  EXPECT_FALSE(empty.has_policy_response());
  EXPECT_EQ(empty.register_response().fleetdesk_token(), "");

  // A registration reply whose required token is missing parses; the token
  // reads as "". Writing it back does not need the token either.
  FleetdeskResponse registered;
  ASSERT_TRUE(ParseWireMessage(Bytes("1A 03 12 01") + "m", &registered).ok());
  EXPECT_TRUE(registered.has_register_response());
  EXPECT_FALSE(registered.register_response().has_fleetdesk_token());
  EXPECT_EQ(registered.register_response().fleetdesk_token(), "");
  EXPECT_EQ(registered.register_response().machine_name(), "m");
  EXPECT_EQ(SerializeWireMessage(registered), Bytes("1A 03 12 01") + "m");

  // A timestamp of 0 is not an absent timestamp.
  PolicyData without;
  ASSERT_TRUE(ParseWireMessage(Field("0A", "t"), &without).ok());
  EXPECT_FALSE(without.has_timestamp());
  PolicyData zero;
  ASSERT_TRUE(ParseWireMessage(Field("0A", "t") + Bytes("10 00"), &zero).ok());
  EXPECT_TRUE(zero.has_timestamp());
  EXPECT_EQ(zero.timestamp(), 0);

  // Both a policy reply and error details: each reader has its field.
  FleetdeskResponse both;
  ASSERT_TRUE(
      ParseWireMessage(Field("2A", Field("1A", "")) + Bytes("B8 02 01"), &both)
          .ok());
  EXPECT_EQ(both.policy_response().responses_size(), 1);
  EXPECT_EQ(both.error_detail_size(), 1);
}

TEST(WireFormatTest, UnknownFieldsAndEnumValuesSurviveParseAndSerialize) {
  PolicyData data;
  data.set_timestamp(5);
  data.set_device_id("C02");
  PolicyFetchResponse response;
  response.set_policy_data(SerializeWireMessage(data));
  response.set_policy_data_signature("sig");
  std::string bytes = SerializeWireMessage(response);
  // Fields this schema does not know (a varint 50 and a string 60) and a
  // value that policy_data_signature_type (field 11) does not know.
  bytes += Bytes("90 03 07") + Field("E2 03", "extra") + Bytes("58 09");

  PolicyFetchResponse parsed;
  ASSERT_TRUE(ParseWireMessage(bytes, &parsed).ok());
  EXPECT_FALSE(parsed.has_policy_data_signature_type());
  const std::string stored = SerializeWireMessage(parsed);
  // Known fields in order, then the unknown ones as they came.
  EXPECT_EQ(stored, bytes);

  PolicyFetchResponse again;
  ASSERT_TRUE(ParseWireMessage(stored, &again).ok());
  EXPECT_EQ(again.policy_data(), response.policy_data());
  EXPECT_EQ(again.policy_data_signature(), "sig");
  EXPECT_EQ(SerializeWireMessage(again), stored);
}

TEST(WireFormatTest, InvalidUtf8InAnyStringFailsTheWholeParseBytesPass) {
  const std::string ff = "\xFF";
  struct Case {
    const char* name;
    std::string bytes;
    bool parses;
  };
  const Case cases[] = {
      {"FF in a string", Field("12", "a" + ff), false},
      {"an overlong form", Field("12", "\xC0\x80"), false},
      {"a surrogate", Field("12", "\xED\xA0\x80"), false},
      {"above U+10FFFF", Field("12", "\xF4\x90\x80\x80"), false},
      {"a cut sequence", Field("12", "\xE2\x82"), false},
      {"valid UTF-8", Field("12", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),
       true},
      {"FF in a bytes field", Field("1A", ff) + Field("22", ff), true},
      {"FF in a string nested in bytes is not looked at",
       Field("1A", Field("0A", ff)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PolicyFetchResponse response;
    EXPECT_EQ(ParseWireMessage(c.bytes, &response).ok(), c.parses);
  }

  // At any depth, and in repeated fields.
  FleetdeskResponse nested;
  EXPECT_FALSE(
      ParseWireMessage(Field("2A", Field("1A", Field("12", ff))), &nested)
          .ok());
  PolicyData repeated;
  EXPECT_FALSE(
      ParseWireMessage(Field("BA 01", "ok") + Field("BA 01", ff), &repeated)
          .ok());
  tarrant::TarrantSettingsClientProto payload;
  const absl::Status status =
      ParseWireMessage(Field("9A 01", Field("12", ff)), &payload);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message().find("bundle_identifier"), absl::string_view::npos)
      << status;
  // The same byte as a policy value is fine.
  PolicyData value;
  EXPECT_TRUE(ParseWireMessage(Field("22", ff), &value).ok());
  EXPECT_EQ(value.policy_value(), ff);
}

TEST(WireFormatTest, MalformedEncodingsFail) {
  const std::string cases[] = {
      Bytes("08"),                                   // a varint cut short
      Bytes("12 05 61"),                             // a length past the end
      Bytes("0F"),                                   // wire type 7
      Bytes("08 FF FF FF FF FF FF FF FF FF FF 01"),  // an 11-byte varint
      Bytes("00 01"),                                // field number 0
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(Hex(bytes));
    PolicyFetchResponse response;
    EXPECT_FALSE(ParseWireMessage(bytes, &response).ok());
  }
}

TEST(WireFormatTest, Utf8Check) {
  EXPECT_TRUE(IsValidUTF8(""));
  EXPECT_TRUE(IsValidUTF8("plain"));
  EXPECT_TRUE(IsValidUTF8("\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(IsValidUTF8("\x80"));
  EXPECT_FALSE(IsValidUTF8("\xF8\x88\x80\x80\x80"));
}

}  // namespace
}  // namespace fleetdesk
