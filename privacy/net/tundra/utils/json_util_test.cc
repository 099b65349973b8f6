/*
 * Tests the JSON helpers against fixed texts: how values are written (member order, compactness,
 * non-ASCII text, invalid bytes, null), which texts parse, and how member lookups and typed reads
 * act on objects, non-objects, missing members and wrong types. Expected failures are compared as
 * whole statuses, code and message together.
 */
#include "privacy/net/tundra/utils/json_util.h"

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "gtest/gtest.h"

namespace privacy::tundra::utils {
namespace {

using ::nlohmann::json;

TEST(JsonToStringTest, WritesCompactTextWithMembersInByteOrder) {
  json body;
  body["zeta"] = 1;
  body["Alpha"] = true;
  body["beta"] = json::array({"x", 2});
  // Members are inserted out of order; the output sorts them byte-wise, so uppercase "Alpha" comes
  // before "alpha", and the nested object is sorted too.
  body["alpha"] = json::object({{"b", nullptr}, {"a", -3}});
  EXPECT_EQ(JsonToString(body),
            R"({"Alpha":true,"alpha":{"a":-3,"b":null},"beta":["x",2],)"
            R"("zeta":1})");
}

TEST(JsonToStringTest, KeepsNonAsciiAndDropsInvalidUtf8) {
  json body;
  body["city"] = "Z\xC3\xBCrich";
  // The literal is split so the hex escape ends at FF; written together, "\xFFb" would read b as
  // one more hex digit.
  body["bad"] = std::string(
      "a\xFF"
      "b");
  // The 0xFF byte is not valid UTF-8 and vanishes, while the two-byte ü sequence passes through
  // unescaped.
  EXPECT_EQ(JsonToString(body), "{\"bad\":\"ab\",\"city\":\"Z\xC3\xBCrich\"}");
}

TEST(JsonToStringTest, NullIsTheEmptyText) {
  EXPECT_EQ(JsonToString(json()), "");
  // Only a null value gives empty text; an empty object and a bare number print normally.
  EXPECT_EQ(JsonToString(json::object()), "{}");
  EXPECT_EQ(JsonToString(json(5)), "5");
}

TEST(StringToJsonTest, ParsesAnyWellFormedText) {
  absl::StatusOr<json> number = StringToJson("5");
  ASSERT_TRUE(number.ok()) << number.status();
  EXPECT_EQ(*number, json(5));

  absl::StatusOr<json> object = StringToJson(R"( {"a": [1, "b"]} )");
  ASSERT_TRUE(object.ok()) << object.status();
  EXPECT_EQ((*object)["a"][1], "b");
}

TEST(StringToJsonTest, RefusesMalformedText) {
  // Each text is refused: an unclosed object, the empty text, a trailing comma, comments, content
  // after the value, a cut-off literal, and an invalid UTF-8 byte inside a string.
  for (const char* text : {"{", "", "{\"a\":1,}", "/* c */ {}", "[1] 2",
                           "{\"a\":1} // c", "nul", "\"\xFF\""}) {
    absl::StatusOr<json> parsed = StringToJson(text);
    EXPECT_EQ(parsed.status(),
              absl::InternalError("Failed to convert string to JSON object."))
        << text;
  }
}

TEST(JsonFindMemberTest, FindsMembersOfObjectsOnly) {
  const json body = {{"s", "text"}, {"null", nullptr}};
  const json* member = JsonFindMember(body, "s");
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(*member, "text");
  // A member whose value is null is still there.
  member = JsonFindMember(body, "null");
  ASSERT_NE(member, nullptr);
  EXPECT_TRUE(member->is_null());
  EXPECT_EQ(JsonFindMember(body, "x"), nullptr);
  // An array or a string has no members, even when it contains "s".
  EXPECT_EQ(JsonFindMember(json::array({"s"}), "s"), nullptr);
  EXPECT_EQ(JsonFindMember(json("s"), "s"), nullptr);
}

TEST(JsonGetStringTest, ReadsOnlyStringMembersOfObjects) {
  const json body = {{"s", "text"}, {"n", 1}, {"o", json::object()}};
  EXPECT_EQ(JsonGetString(body, "s").value_or(""), "text");
  EXPECT_EQ(JsonGetString(body, "n").status(),
            absl::InvalidArgumentError("n is not a string"));
  EXPECT_EQ(JsonGetString(body, "o").status(),
            absl::InvalidArgumentError("o is not a string"));
  EXPECT_EQ(JsonGetString(body, "x").status(),
            absl::InvalidArgumentError("missing x."));
  EXPECT_EQ(JsonGetString(json::array({"s"}), "s").status(),
            absl::InvalidArgumentError("missing s."));
  EXPECT_EQ(JsonGetString(json("s"), "s").status(),
            absl::InvalidArgumentError("missing s."));
}

TEST(JsonGetIntTest, ReadsSignedAndUnsignedIntegersOnly) {
  absl::StatusOr<json> body = StringToJson(
      R"({"neg":-7,"big":18446744073709551615,"max":9223372036854775807,)"
      R"("f":1.5,"whole":2.0,"s":"1","b":true})");
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(JsonGetInt(*body, "neg").value_or(0), -7);
  EXPECT_EQ(JsonGetInt(*body, "max").value_or(0), INT64_MAX);
  // An unsigned value beyond the signed range wraps, as a C++ conversion would.
  EXPECT_EQ(JsonGetInt(*body, "big").value_or(0), -1);
  for (const char* key : {"f", "whole", "s", "b"}) {
    EXPECT_EQ(
        JsonGetInt(*body, key).status(),
        absl::InvalidArgumentError(std::string(key) + " is not an integer"));
  }
  EXPECT_EQ(JsonGetInt(*body, "none").status(),
            absl::InvalidArgumentError("missing none."));
  EXPECT_EQ(JsonGetInt(json(3), "none").status(),
            absl::InvalidArgumentError("missing none."));
}

}  // namespace
}  // namespace privacy::tundra::utils
