/*
 * Tests the error-space payload that carries a status's space name and code.
 * `ErrorSpacePayload::Set` serializes a `util::ErrorSpacePayload` record into the status under
 * `kErrorSpaceUrl`. `ParseErrorSpacePayload` and `Retrieve` read it back, from flat or fragmented
 * cords. When the payload is absent or rejected, `Retrieve` falls back to the generic space with
 * the status's own code. `ErrorSpaceAndCode` matches a space either by object address or through a
 * registry lookup of its name.
 */
#include "util/task/error_space_payload.h"

#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/strings/cord_test_helpers.h"
#include "absl/strings/escaping.h"
#include "google/protobuf/any.h"
#include "gtest/gtest.h"
#include "util/task/error_space_payload.pb.h"
#include "util/task/generic_error_space.h"
#include "util/task/test_spaces.h"

namespace util::status_internal {
namespace {

using testing::RpcErrorSpace;

// Builds a byte string from listed values, so test data can mix raw bytes with characters such as
// 'r'.
std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Pins the payload key to the record's own protobuf type URL (type-URL prefix plus the message's
// full name). It also checks that the link helper returns the record's default instance.
TEST(ErrorSpacePayloadTest, KeyIsTheRecordsTypeUrl) {
  EXPECT_EQ(kErrorSpaceUrl,
            std::string(google::protobuf::internal::kTypeGoogleApisComPrefix) +
                util::ErrorSpacePayload::descriptor()->full_name());
  EXPECT_EQ(&LinkErrorSpacePayloadReflection(),
            &util::ErrorSpacePayload::default_instance());
}

// The expected bytes must be exactly what the generated parser accepts, which the negative-code
// half below checks with `ParseFromString`.
TEST(ErrorSpacePayloadTest, SetWritesTheRecordBytes) {
  absl::Status status = absl::NotFoundError("gone");
  ErrorSpacePayload::Set(RpcErrorSpace::Get(), 5, &status);
  EXPECT_EQ(std::string(*status.GetPayload(kErrorSpaceUrl)),
            Bytes({0x08, 0x05, 0x12, 0x03, 'r', 'p', 'c'}));

  // The record's own parser reads the same bytes, and a negative code takes
  // five varint bytes.
  ErrorSpacePayload::Set(RpcErrorSpace::Get(), -2, &status);
  // Copied out once as a flat string, so the byte comparison and the generated parser see the same
  // bytes.
  const std::string negative(*status.GetPayload(kErrorSpaceUrl));
  EXPECT_EQ(negative, Bytes({0x08, 0xfe, 0xff, 0xff, 0xff, 0x0f, 0x12, 0x03,
                             'r', 'p', 'c'}));
  util::ErrorSpacePayload record;
  ASSERT_TRUE(record.ParseFromString(negative));
  EXPECT_EQ(record.code(), -2);
  EXPECT_EQ(record.space(), "rpc");
  // `Retrieve` resolves the stored name back to the registered space, so `GetErrorSpace` compares
  // equal by address.
  const ErrorSpaceAndCode back = ErrorSpacePayload::Retrieve(status);
  EXPECT_EQ(back.code(), -2);
  EXPECT_EQ(back.GetErrorSpace(), RpcErrorSpace::Get());
}

// A generic code is the canonical code itself, so `Set` leaves no payload; `Retrieve` then
// recovers space and code from `code()` alone.
TEST(ErrorSpacePayloadTest, GenericSpaceAttachesNothing) {
  absl::Status status = absl::InternalError("x");
  ErrorSpacePayload::Set(CanonicalErrorSpace(), 13, &status);
  EXPECT_FALSE(status.GetPayload(kErrorSpaceUrl).has_value());
}

// `SetErrorSpacePayloadByName` takes a bare name rather than a space object; a 300-character name
// must come back whole, not cut short.
TEST(ErrorSpacePayloadTest, LongNamesAreWrittenWhole) {
  const std::string name(300, 'n');
  absl::Status status = absl::InternalError("x");
  SetErrorSpacePayloadByName(name, 7, &status);
  util::ErrorSpacePayload record;
  ASSERT_TRUE(
      record.ParseFromString(std::string(*status.GetPayload(kErrorSpaceUrl))));
  EXPECT_EQ(record.space(), name);
  EXPECT_EQ(record.code(), 7);
}

// Runs raw payloads through both the parser and `Retrieve`. Only the first four cases parse. A
// rejected payload makes `Retrieve` fall back to the generic space and the status's canonical
// code.
TEST(ErrorSpacePayloadTest, Parser) {
  const std::string rpc = "rpc";
  struct Case {
    std::string name;
    std::string bytes;
    // `nullopt` means the bytes must be rejected; otherwise the space name and code they must
    // yield.
    std::optional<std::pair<std::string, int>> expected;
  };
  // Both fields are required and may come in either order, and a repeated field keeps its last
  // value. Unknown fields, truncated values, a length past the end and over-long or out-of-range
  // codes are all rejected.
  const Case cases[] = {
      {"code then name", Bytes({0x08, 0x05, 0x12, 0x03}) + rpc, {{"rpc", 5}}},
      {"name then code",
       Bytes({0x12, 0x03}) + rpc + Bytes({0x08, 0x05}),
       {{"rpc", 5}}},
      {"last of each wins",
       Bytes({0x08, 0x01, 0x12, 0x01, 'x', 0x08, 0x05, 0x12, 0x03}) + rpc,
       {{"rpc", 5}}},
      {"negative code",
       Bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x12, 0x00}),
       {{"", -1}}},
      {"empty", "", std::nullopt},
      {"code only", Bytes({0x08, 0x05}), std::nullopt},
      {"name only", Bytes({0x12, 0x03}) + rpc, std::nullopt},
      {"unknown tag",
       Bytes({0x08, 0x05, 0x12, 0x03}) + rpc + Bytes({0x18, 0x01}),
       std::nullopt},
      {"name longer than the rest", Bytes({0x08, 0x05, 0x12, 0x04}) + rpc,
       std::nullopt},
      {"code cut short", Bytes({0x12, 0x00, 0x08, 0x85}), std::nullopt},
      {"length missing", Bytes({0x08, 0x05, 0x12}), std::nullopt},
      {"fifth code byte above 15",
       Bytes({0x12, 0x00, 0x08, 0xff, 0xff, 0xff, 0xff, 0x1f}), std::nullopt},
      {"six-byte code",
       Bytes({0x12, 0x00, 0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),
       std::nullopt},
      {"huge length",
       Bytes({0x08, 0x05, 0x12, 0xff, 0xff, 0xff, 0xff, 0x0f}) + rpc,
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Labels any failure below with the case name.
    SCOPED_TRACE(c.name);
    // Both flat and split over chunks.
    std::vector<std::string> pieces;
    // One chunk per byte, so every field boundary and multi-byte value is split across chunks and
    // the parser cannot assume one contiguous buffer.
    for (char b : c.bytes) pieces.emplace_back(1, b);
    const absl::Cord fragmented = absl::MakeFragmentedCord(pieces);
    for (const absl::Cord& payload : {absl::Cord(c.bytes), fragmented}) {
      const std::optional<ErrorSpaceAndCode> parsed =
          ParseErrorSpacePayload(payload);
      // `ASSERT` ends the case on disagreement, so the dereferences below never touch an empty
      // optional.
      ASSERT_EQ(parsed.has_value(), c.expected.has_value());
      if (!parsed.has_value()) continue;
      EXPECT_EQ(parsed->GetErrorSpaceName(), c.expected->first);
      EXPECT_EQ(parsed->code(), c.expected->second);
    }

    // `kAborted` is the code `Retrieve` must report when the payload is rejected.
    absl::Status status(absl::StatusCode::kAborted, "m");
    status.SetPayload(kErrorSpaceUrl, absl::Cord(c.bytes));
    const ErrorSpaceAndCode retrieved = ErrorSpacePayload::Retrieve(status);
    if (c.expected.has_value()) {
      EXPECT_EQ(retrieved.GetErrorSpaceName(), c.expected->first);
      EXPECT_EQ(retrieved.code(), c.expected->second);
    } else {
      EXPECT_EQ(retrieved.GetErrorSpace(), CanonicalErrorSpace());
      EXPECT_EQ(retrieved.code(), static_cast<int>(absl::StatusCode::kAborted));
    }
  }
}

// 42 lies outside the canonical enumeration, yet `Retrieve` reports it unchanged as a generic
// code; no range check happens on this path.
TEST(ErrorSpacePayloadTest, RetrieveWithoutPayloadIsGenericWithTheRawCode) {
  const absl::Status status(static_cast<absl::StatusCode>(42), "odd");
  const ErrorSpaceAndCode identity = ErrorSpacePayload::Retrieve(status);
  EXPECT_EQ(identity.GetErrorSpace(), CanonicalErrorSpace());
  EXPECT_EQ(identity.code(), 42);
}

// An identity from a space object matches only that object. One from a name resolves through the
// registry: a registered name behaves like its object, and an unknown one matches nothing, not
// even null.
TEST(ErrorSpaceAndCodeTest, MatchesByAddressOrByName) {
  const ErrorSpaceAndCode by_address(RpcErrorSpace::Get(), 1);
  EXPECT_TRUE(by_address.MatchErrorSpace(RpcErrorSpace::Get()));
  EXPECT_FALSE(by_address.MatchErrorSpace(CanonicalErrorSpace()));
  EXPECT_FALSE(by_address.MatchErrorSpace(nullptr));
  EXPECT_EQ(by_address.GetErrorSpaceName(), "rpc");

  const ErrorSpaceAndCode by_name(std::string("rpc"), 1);
  EXPECT_TRUE(by_name.MatchErrorSpace(RpcErrorSpace::Get()));
  EXPECT_EQ(by_name.GetErrorSpace(), RpcErrorSpace::Get());
  const ErrorSpaceAndCode unknown(std::string("elsewhere"), 1);
  EXPECT_EQ(unknown.GetErrorSpace(), nullptr);
  EXPECT_FALSE(unknown.MatchErrorSpace(RpcErrorSpace::Get()));
  EXPECT_FALSE(unknown.MatchErrorSpace(nullptr));
}

}  // namespace
}  // namespace util::status_internal
