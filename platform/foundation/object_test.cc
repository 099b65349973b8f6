/*
 * Exercises Object's identity defaults against a value class, equality and hashing of errors built
 * from user info, and how format arguments expose the object they refer to.
 */
#include "platform/foundation/object.h"

#include <memory>

#include "gtest/gtest.h"
#include "platform/foundation/error.h"
#include "platform/foundation/format.h"

namespace platform {
namespace {

// A value object: equal to any Tag of the same name.
class Tag final : public Object {
 public:
  explicit Tag(std::string name) : name_(std::move(name)) {}
  absl::string_view class_name() const override { return "Tag"; }
  std::string description() const override { return name_; }
  bool isEqual(const Object* other) const override {
    const auto* tag = dynamic_cast<const Tag*>(other);
    return tag != nullptr && tag->name_ == name_;
  }
  // Equal names have equal lengths, so equal Tags hash alike, which is all isEqual requires;
  // unequal Tags of the same length collide.
  uint64_t hash() const override { return name_.size(); }

 private:
  std::string name_;
};

TEST(ObjectTest, EqualityIsIdentityUnlessTheClassComparesValues) {
  const Object a, b;
  EXPECT_TRUE(a.isEqual(&a));
  EXPECT_FALSE(a.isEqual(&b));
  EXPECT_FALSE(a.isEqual(nullptr));
  // Two distinct objects have distinct addresses, so their default hashes differ.
  EXPECT_NE(a.hash(), b.hash());

  const Tag x("x"), also_x("x"), y("y");
  EXPECT_TRUE(ObjectsEqual(&x, &also_x));
  EXPECT_FALSE(ObjectsEqual(&x, &y));
  EXPECT_TRUE(ObjectsEqual(nullptr, nullptr));
  EXPECT_FALSE(ObjectsEqual(&x, nullptr));
  EXPECT_FALSE(ObjectsEqual(nullptr, &x));
  EXPECT_EQ(ObjectHash(nullptr), 0u);
  // x and also_x both have a one-character name, so both hash to 1.
  EXPECT_EQ(ObjectHash(&x), ObjectHash(&also_x));
}

TEST(ObjectTest, ErrorsCompareByDomainCodeAndUserInfo) {
  auto details = std::make_shared<const Tag>("d");
  auto make = [&](int64_t code, std::shared_ptr<const Object> object) {
    Error::UserInfo info;
    info.emplace("text", Value("why"));
    info.emplace("details", std::move(object));
    return Error::Create("domain", code, std::move(info));
  };
  const ErrorPtr a = make(1, details);
  EXPECT_TRUE(ObjectsEqual(a.get(), make(1, details).get()));
  // The details entries are compared by Tag's isEqual, so a separate Tag named "d" still makes the
  // errors equal.
  EXPECT_TRUE(
      ObjectsEqual(a.get(), make(1, std::make_shared<const Tag>("d")).get()));
  EXPECT_EQ(a->hash(), make(1, details)->hash());
  EXPECT_FALSE(ObjectsEqual(a.get(), make(2, details).get()));
  EXPECT_FALSE(
      ObjectsEqual(a.get(), make(1, std::make_shared<const Tag>("e")).get()));
  // An error with no user info differs from one that has the same domain and code but carries
  // entries.
  EXPECT_FALSE(ObjectsEqual(a.get(), Error::Create("domain", 1).get()));
  EXPECT_FALSE(ObjectsEqual(a.get(), Error::Create("other", 1).get()));
}

TEST(ObjectTest, FormatArgumentsKnowTheirObjects) {
  const Tag tag("t");
  auto shared = std::make_shared<const Tag>("s");
  const std::shared_ptr<const Tag> none;
  // The arguments are built from a reference, a raw pointer, a shared_ptr, a null shared_ptr, a
  // string and an integer; only the first three carry an object.
  const FormatArg by_reference(tag), by_pointer(&tag), by_shared(shared),
      null_object(none), text("text"), number(3);
  EXPECT_EQ(by_reference.object(), &tag);
  EXPECT_EQ(by_pointer.object(), &tag);
  EXPECT_EQ(by_shared.object(), shared.get());
  EXPECT_EQ(null_object.object(), nullptr);
  EXPECT_EQ(text.object(), nullptr);
  EXPECT_EQ(number.object(), nullptr);
}

}  // namespace
}  // namespace platform
