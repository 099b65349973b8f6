/*
 * Tests the error object and its keyed archiving. Note is a small secure-codable class carried as
 * a details object in an error's user info. InsecureNote has the same shape but declines secure
 * coding. The tests cover the localized-description fallback, errno conversion, typed user-info
 * lookup and description text, an archive round trip with the allowed classes, refusal of
 * disallowed classes and bad input, and the zero values a coder gives for missing or mistyped
 * fields.
 */
#include "platform/foundation/error.h"

#include <errno.h>

#include "gtest/gtest.h"
#include "platform/foundation/keyed_archiver.h"
#include "platform/foundation/value_coding.h"

namespace platform {
namespace {

// A small archivable class, as a details object riding in an error's user info
// would be.
class Note final : public Codable {
 public:
  static constexpr absl::string_view kClassName = "Note";
  explicit Note(int64_t level) : level_(level) {}
  static bool SupportsSecureCoding() { return true; }
  // Rebuilds a Note from its "level" field, the one EncodeWithCoder writes.
  static std::shared_ptr<Note> InitWithCoder(const KeyedUnarchiver& coder) {
    return std::make_shared<Note>(coder.DecodeInteger("level"));
  }
  void EncodeWithCoder(KeyedArchiver& coder) const override {
    coder.EncodeInteger("level", level_);
  }
  absl::string_view class_name() const override { return kClassName; }
  std::string description() const override {
    return "<Note " + std::to_string(level_) + ">";
  }
  int64_t level() const { return level_; }

 private:
  int64_t level_;
};

// Same shape, but not safe to decode.
class InsecureNote final : public Codable {
 public:
  static constexpr absl::string_view kClassName = "InsecureNote";
  // Declining secure coding makes the unarchiver refuse to build this class, as
  // RefusesClassesOutsideTheAllowedList checks.
  static bool SupportsSecureCoding() { return false; }
  static std::shared_ptr<InsecureNote> InitWithCoder(const KeyedUnarchiver&) {
    return std::make_shared<InsecureNote>();
  }
  void EncodeWithCoder(KeyedArchiver&) const override {}
  absl::string_view class_name() const override { return kClassName; }
};

TEST(ErrorTest, LocalizedDescriptionComesFromUserInfoOrIsGeneric) {
  ErrorPtr described = Error::Create(
      "d", 3, {{std::string(kLocalizedDescriptionKey), Value("it broke")}});
  EXPECT_EQ(described->localized_description(), "it broke");
  ErrorPtr bare = Error::Create("com.example", 4);
  EXPECT_EQ(bare->localized_description(),
            "The operation could not be completed. (com.example error 4.)");
}

TEST(ErrorTest, FromErrnoUsesThePosixDomainAndTheSystemText) {
  ErrorPtr error = Error::FromErrno(ECONNREFUSED);
  EXPECT_EQ(error->domain(), kPosixErrorDomain);
  EXPECT_EQ(error->code(), ECONNREFUSED);
  // Compares against the system's text for ECONNREFUSED, which FromErrno takes from strerror_r.
  EXPECT_EQ(error->localized_description(), "Connection refused");
}

TEST(ErrorTest, UserInfoHoldsValuesAndObjects) {
  ErrorPtr error = Error::Create(
      "d", 9,
      {{"note", std::shared_ptr<const Object>(std::make_shared<Note>(2))},
       {"count", Value(5)}});
  ASSERT_NE(error->UserInfoObject<Note>("note"), nullptr);
  EXPECT_EQ(error->UserInfoObject<Note>("note")->level(), 2);
  // A value entry asked for as an object gives null, and so does an object of another class on the
  // next line.
  EXPECT_EQ(error->UserInfoObject<Note>("count"), nullptr);
  EXPECT_EQ(error->UserInfoObject<InsecureNote>("note"), nullptr);
  EXPECT_EQ(*error->UserInfoValue("count"), Value(5));
  // The reverse case: an object entry asked for as a value gives null.
  EXPECT_EQ(error->UserInfoValue("note"), nullptr);
  // The map keeps its keys sorted, so "count" prints before "note". With no description key, the
  // generic text appears between the quotes.
  EXPECT_EQ(error->description(),
            "Error Domain=d Code=9 \"The operation could not be completed. (d "
            "error 9.)\" "
            "UserInfo={count=5, note=<Note 2>}");
}

TEST(KeyedArchiverTest, ErrorRoundTripsWithItsAllowedUserInfoClasses) {
  // The "tricky" entry is a dictionary that names a class, and checks that the "$value" wrapping
  // keeps it a value through decoding.
  ErrorPtr error = Error::Create(
      "com.vantor.zarn", 9,
      {{std::string(kLocalizedDescriptionKey), Value("no")},
       {"details", std::shared_ptr<const Object>(std::make_shared<Note>(1))},
       // A value shaped like an archived object stays a value.
       {"tricky", Value(Value::Dictionary{{"$class", "Note"}, {"level", 7}})}});
  const std::string archive = KeyedArchiver::ArchivedDataWithRootObject(*error);
  // Note must be allowed besides Error, because the user info holds a Note.
  const CodableClass allowed[] = {CodableClass::Of<Error>(),
                                  CodableClass::Of<Note>()};
  absl::StatusOr<std::shared_ptr<Codable>> decoded =
      KeyedUnarchiver::UnarchivedObjectOfClasses(archive, allowed);
  ASSERT_TRUE(decoded.ok()) << decoded.status();
  auto copy = std::dynamic_pointer_cast<Error>(*decoded);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->domain(), "com.vantor.zarn");
  EXPECT_EQ(copy->code(), 9);
  EXPECT_EQ(copy->localized_description(), "no");
  ASSERT_NE(copy->UserInfoObject<Note>("details"), nullptr);
  EXPECT_EQ(copy->UserInfoObject<Note>("details")->level(), 1);
  ASSERT_NE(copy->UserInfoValue("tricky"), nullptr);
  // The entry is still a plain dictionary, not a decoded Note.
  EXPECT_TRUE(copy->UserInfoValue("tricky")->is_dictionary());
}

TEST(KeyedArchiverTest, RefusesClassesOutsideTheAllowedList) {
  ErrorPtr error = Error::Create(
      "d", 1,
      {{"details", std::shared_ptr<const Object>(std::make_shared<Note>(1))}});
  const std::string archive = KeyedArchiver::ArchivedDataWithRootObject(*error);
  // The error alone is not enough: its user info holds a Note.
  EXPECT_FALSE(KeyedUnarchiver::UnarchivedObjectOfClass<Error>(archive).ok());
  // A root of another class is refused.
  EXPECT_FALSE(KeyedUnarchiver::UnarchivedObjectOfClass<Note>(archive).ok());
  // A class that does not support secure coding is never instantiated.
  const std::string insecure =
      KeyedArchiver::ArchivedDataWithRootObject(InsecureNote());
  EXPECT_FALSE(
      KeyedUnarchiver::UnarchivedObjectOfClass<InsecureNote>(insecure).ok());
  // Garbage is refused, not trusted.
  EXPECT_FALSE(
      KeyedUnarchiver::UnarchivedObjectOfClass<Note>("\x01\x02\x03").ok());
  // A bare property-list value is not an archive and is refused as well.
  EXPECT_FALSE(
      KeyedUnarchiver::UnarchivedObjectOfClass<Note>(EncodeValue(Value(3)))
          .ok());
}

TEST(KeyedArchiverTest, MissingOrMistypedFieldsDecodeAsZeroValues) {
  const Value::Dictionary fields{{"n", "not a number"}, {"s", 3}};
  // Builds a coder directly over two fields, "n" holding a string and "s" an integer, each the
  // wrong type for how it is read below.
  KeyedUnarchiver coder(fields, {});
  EXPECT_EQ(coder.DecodeInteger("n"), 0);
  EXPECT_EQ(coder.DecodeInteger("absent"), 0);
  EXPECT_EQ(coder.DecodeString("s"), "");
  EXPECT_FALSE(coder.DecodeBool("absent"));
  // ContainsValue reports the key even though its value has the wrong type.
  EXPECT_TRUE(coder.ContainsValue("n"));
  // A string where an object is expected decodes to null.
  EXPECT_EQ(coder.DecodeObjectOfClass<Note>("n"), nullptr);
}

}  // namespace
}  // namespace platform
