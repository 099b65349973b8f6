/*
 * Checks that string names are safe only over literal bytes and that names compare and hash by
 * their text. Also covers how composed names join their parts and judge safety, and that archiving
 * keeps both text and safety.
 */
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNName.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/foundation/keyed_archiver.h"

namespace {

// Passing the literal's own pointer lets Make see bytes in constant memory, so names made here are
// safe.
CHNNameRef Literal(const char* text) { return CHNStringName::Make(text); }

TEST(CHNNameTest, SafetyFollowsWhereTheCharactersLie) {
  const CHNNameRef literal = Literal("a literal name");
  EXPECT_TRUE(literal->chn_isSafe());
  EXPECT_TRUE(literal->chn_hasValue());
  // Built at run time, so its characters are not a literal and the name is unsafe.
  const std::string built = std::string("built ") + "at run time, on the heap";
  const CHNNameRef heap = CHNStringName::Make(built);
  EXPECT_FALSE(heap->chn_isSafe());
  EXPECT_EQ(heap->chn_unsafeRepresentation(), built);
  const CHNNameRef empty = Literal("");
  EXPECT_TRUE(empty->chn_isSafe());
  EXPECT_FALSE(empty->chn_hasValue());

  const auto declared =
      std::make_shared<const CHNKnownSafeName>(std::string(built));
  EXPECT_TRUE(declared->chn_isSafe());
  // A known-safe name and an unsafe string name with the same text are equal and hash alike.
  EXPECT_TRUE(declared->isEqual(heap.get()));  // equal by text
  EXPECT_EQ(declared->hash(), heap->hash());

  const char bad[] = "\xff\xfe";
  EXPECT_FALSE(_CHNCompileTimeCstrName(bad, 2)->chn_hasValue());
  static constexpr char kStatic[] = "static bytes";
  // A length of 6 takes only "static", and the view points into kStatic itself.
  const auto over = _CHNCompileTimeCstrName(kStatic, 6);
  EXPECT_EQ(over->rawString(), "static");
  EXPECT_EQ(over->rawString().data(), kStatic);  // not copied
}

TEST(CHNNameTest, ComposedNamesJoinAndJudgeEveryPart) {
  const CHNNameRef safe = Literal("queue");
  const CHNNameRef unsafe = CHNStringName::Make(std::string(50, 'x'));
  EXPECT_TRUE(CHNNameWithSuffix(safe, "-wait")->chn_isSafe());
  EXPECT_EQ(CHNNameWithSuffix(safe, "-wait")->chn_unsafeRepresentation(),
            "queue-wait");
  EXPECT_FALSE(CHNNameWithSuffix(unsafe, "-wait")->chn_isSafe());
  // One unsafe part is enough to make the whole name unsafe.
  EXPECT_FALSE(CHNComposedName(safe, unsafe).chn_isSafe());

  const CHNNameRef a = Literal("a"), b = Literal("b"), c = Literal("c");
  const CHNNameRef comma = Literal(", ");
  struct Case {
    std::vector<CHNNameRef> components;
    CHNNameRef separator;
    const char* text;
    bool has_value;
  };
  // The cases cover three parts in the list, two in the fields, one, none, and a null separator
  // that joins with nothing.
  const Case cases[] = {
      {{a, b, c}, comma, "a, b, c", true},
      {{a, b}, comma, "a, b", true},
      {{a}, comma, "a", true},
      {{}, comma, "", true},  // the separator has a value
      {{}, Literal(""), "", false},
      {{a, b, c}, nullptr, "abc", true},
  };
  for (const Case& k : cases) {
    const CHNComposedName name(k.components, k.separator);
    SCOPED_TRACE(k.text);
    EXPECT_EQ(name.chn_unsafeRepresentation(), k.text);
    EXPECT_EQ(name.chn_hasValue(), k.has_value);
    EXPECT_TRUE(name.chn_isSafe());
  }
  // An unsafe separator makes the name unsafe even though every part is safe.
  EXPECT_FALSE(CHNComposedName({a, b, c}, unsafe).chn_isSafe());
  EXPECT_EQ(
      CHNComposedName(std::vector<CHNNameRef>{a, c}).chn_unsafeRepresentation(),
      "ac");
}

TEST(CHNNameTest, CodingKeepsTextAndSafety) {
  const CHNNameRef safe = CHNNameWithSuffix(Literal("store"), "-signal");
  const CHNNameRef unsafe = CHNNameWithSuffix(
      CHNStringName::Make(std::string("user ") + std::string(40, 'u')), "-x");
  const platform::CodableClass allowed[] = {
      platform::CodableClass::Of<CHNComposedName>(),
      platform::CodableClass::Of<CHNKnownSafeName>()};
  // The safe name decodes with a known-safe component. The unsafe one passes its decoded heap text
  // through CHNStringName::Make, so its safety also survives.
  for (const CHNNameRef& name : {safe, unsafe}) {
    const std::string archive =
        platform::KeyedArchiver::ArchivedDataWithRootObject(*name);
    auto decoded =
        platform::KeyedUnarchiver::UnarchivedObjectOfClasses(archive, allowed);
    ASSERT_TRUE(decoded.ok()) << decoded.status();
    const auto* back = dynamic_cast<const CHNName*>(decoded->get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->chn_unsafeRepresentation(),
              name->chn_unsafeRepresentation());
    EXPECT_EQ(back->chn_isSafe(), name->chn_isSafe());
  }
  // A known-safe name on its own round-trips through its "rawString" key.
  auto known = std::make_shared<const CHNKnownSafeName>("known");
  auto decoded =
      platform::KeyedUnarchiver::UnarchivedObjectOfClass<CHNKnownSafeName>(
          platform::KeyedArchiver::ArchivedDataWithRootObject(*known));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ((*decoded)->rawString(), "known");
}

}  // namespace
