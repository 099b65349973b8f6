/*
 * Tests equality, hashing, identifiers, descriptions, copies and archiving for both kinds of
 * account id. OtherNoAccount is a second class of the no-account protocol, used to show that
 * equality goes by protocol and identifier rather than by class. Decode builds a keyed unarchiver
 * that accepts only the two account id classes and decodes a dictionary whose "$class" entry names
 * the class. The coding test checks which key is written, which key wins on read and how missing
 * or mistyped values decode. It also checks that archiving round trips, giving the shared instance
 * back for no account.
 */
#include "iPhone/Shared/Metrics/Identity/Classes/VSPAccountID.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/foundation/keyed_archiver.h"
#include "platform/foundation/value.h"

namespace {

using platform::ObjectsEqual;

// Another class of the no-account protocol, as a host might have.
class OtherNoAccount final : public VSPNoAccountIDProtocol {
 public:
  // The identifier is whatever string the constructor is given, so equality can be tried with both
  // matching and non-matching values.
  explicit OtherNoAccount(std::string id) : id_(std::move(id)) {}
  std::optional<std::string> identifier() const override { return id_; }
  bool isNoAccountID() const override { return true; }
  // Writes nothing, so the class can be constructed here without any archive behaviour.
  void EncodeWithCoder(platform::KeyedArchiver&) const override {}

 private:
  std::string id_;
};

TEST(VSPAccountIDTest, EqualityAndHash) {
  const std::string abc = "abc";
  // a1 and a2 come from separate string objects, so their equality rests on content.
  auto a1 = VSPAmbrelAccountID::accountIDWithAmbrelID(abc);
  auto a2 = VSPAmbrelAccountID::accountIDWithAmbrelID(std::string("ab") + "c");
  auto abd = VSPAmbrelAccountID::accountIDWithAmbrelID("abd");
  // Holds the no-account identifier as an ordinary account string. It compares unequal to the
  // no-account value in both directions, because each side's dynamic_cast to its own protocol
  // fails.
  auto no_account_string =
      VSPAmbrelAccountID::accountIDWithAmbrelID("NO_ACCOUNT");
  auto none = VSPNoAccountID::sharedInstance();
  const OtherNoAccount other_none("NO_ACCOUNT");
  const OtherNoAccount other_named("x");
  // nil1 and nil2 both hold no string and compare equal to each other, but not to the empty-string
  // id, because an empty optional differs from "".
  const auto nil1 = std::make_shared<VSPAmbrelAccountID>(std::nullopt);
  const auto nil2 = std::make_shared<VSPAmbrelAccountID>(std::nullopt);
  const auto empty = VSPAmbrelAccountID::accountIDWithAmbrelID("");

  const struct {
    const platform::Object* a;
    const platform::Object* b;
    bool equal;
  } kCases[] = {
      {a1.get(), a1.get(), true},
      {a1.get(), a2.get(), true},
      {a1.get(), abd.get(), false},
      {no_account_string.get(), none.get(), false},
      {none.get(), no_account_string.get(), false},
      {none.get(), none.get(), true},
      {none.get(), &other_none, true},
      {none.get(), &other_named, false},
      {a1.get(), nullptr, false},
      {none.get(), nullptr, false},
      {nil1.get(), nil2.get(), true},
      {nil1.get(), empty.get(), false},
  };
  for (const auto& c : kCases) {
    // A null other object fails the dynamic_cast, so isEqual returns false. The message prints
    // "null" for it.
    EXPECT_EQ(c.a->isEqual(c.b), c.equal)
        << c.a->description() << " vs " << (c.b ? c.b->description() : "null");
  }
  EXPECT_EQ(a1->hash(), a2->hash());
  // Spells out the hash as the standard string hash plus 2657.
  EXPECT_EQ(a1->hash(), std::hash<std::string>{}("abc") + 2657);
  EXPECT_EQ(none->hash(), 6389u);
}

TEST(VSPAccountIDTest, IdentifiersDescriptionsAndCopies) {
  auto a = VSPAmbrelAccountID::accountIDWithAmbrelID("abc");
  EXPECT_EQ(a->identifier(), "abc");
  EXPECT_EQ(a->ambrelID(), "abc");
  EXPECT_TRUE(a->isAmbrelAccountID());
  EXPECT_EQ(a->description(), "AMBREL AccountID: abc");
  // copy hands back the same object, so the shared_ptrs compare equal.
  EXPECT_EQ(a->copy(), a);

  auto none = VSPNoAccountID::sharedInstance();
  // Every call returns the same instance.
  EXPECT_EQ(none, VSPNoAccountID::sharedInstance());
  EXPECT_EQ(none->identifier(), "NO_ACCOUNT");
  EXPECT_TRUE(none->isNoAccountID());
  EXPECT_EQ(none->description(), "NoAccount AccountID");
  EXPECT_EQ(none->copy(), none);

  // Kinds are told apart by protocol.
  const VSPAccountID* held = none.get();
  EXPECT_EQ(dynamic_cast<const VSPAmbrelAccountIDProtocol*>(held), nullptr);
  held = a.get();
  EXPECT_NE(dynamic_cast<const VSPAmbrelAccountIDProtocol*>(held), nullptr);
}

std::shared_ptr<platform::Codable> Decode(
    const platform::Value::Dictionary& fields) {
  // Only these two classes may be decoded; another "$class" would not be accepted.
  const platform::CodableClass allowed[] = {
      platform::CodableClass::Of<VSPAmbrelAccountID>(),
      platform::CodableClass::Of<VSPNoAccountID>()};
  const platform::KeyedUnarchiver coder(fields, allowed);
  return coder.DecodeObjectFromValue(platform::Value(fields));
}

TEST(VSPAccountIDTest, CodingKeys) {
  // What the class writes: only the current key.
  const platform::Value written = platform::KeyedArchiver::EncodedObject(
      *VSPAmbrelAccountID::accountIDWithAmbrelID("abc"));
  ASSERT_TRUE(written.is_dictionary());
  const auto& dict = *written.dictionary();
  EXPECT_TRUE(dict.contains("kVSPAmbrelAccountIDKey"));
  // The legacy key is read but never written.
  EXPECT_FALSE(dict.contains("ambrelid"));

  const struct {
    platform::Value::Dictionary fields;
    std::optional<std::string> expected;
  } kCases[] = {
      {{{"kVSPAmbrelAccountIDKey", platform::Value("new")}}, "new"},
      {{{"ambrelid", platform::Value("old")},
        {"kVSPAmbrelAccountIDKey", platform::Value("new")}},
       "old"},
      {{}, std::nullopt},
      {{{"kVSPAmbrelAccountIDKey", platform::Value(int64_t{5})}}, std::nullopt},
  };
  for (const auto& c : kCases) {
    platform::Value::Dictionary fields = c.fields;
    // The "$class" entry is what leads the unarchiver to construct a VSPAmbrelAccountID from these
    // fields.
    fields["$class"] = platform::Value("VSPAmbrelAccountID");
    auto decoded =
        std::dynamic_pointer_cast<VSPAmbrelAccountID>(Decode(fields));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->ambrelID(), c.expected);
  }

  // Round trips through archive bytes; the no-account value comes back as the
  // shared instance itself.
  const std::string bytes = platform::KeyedArchiver::ArchivedDataWithRootObject(
      *VSPNoAccountID::sharedInstance());
  auto none =
      platform::KeyedUnarchiver::UnarchivedObjectOfClass<VSPNoAccountID>(bytes);
  ASSERT_TRUE(none.ok());
  // Compares pointers, not values: decoding no account returns the shared instance itself.
  EXPECT_EQ(none->get(), VSPNoAccountID::sharedInstance().get());
  auto a =
      platform::KeyedUnarchiver::UnarchivedObjectOfClass<VSPAmbrelAccountID>(
          platform::KeyedArchiver::ArchivedDataWithRootObject(
              *VSPAmbrelAccountID::accountIDWithAmbrelID("abc")));
  ASSERT_TRUE(a.ok());
  // The decoded real account id is a newly made object, so it is checked for equality with a fresh
  // one rather than for identity.
  EXPECT_TRUE(ObjectsEqual(
      a->get(), VSPAmbrelAccountID::accountIDWithAmbrelID("abc").get()));
  EXPECT_TRUE(VSPAmbrelAccountID::SupportsSecureCoding());
  EXPECT_TRUE(VSPNoAccountID::SupportsSecureCoding());
}

}  // namespace
