/*
 * Registers a small hierarchy at static initialisation, with a subclass before its base and
 * protocols after the classes that name them. The tests then check name lookups and that a
 * repeated registration changes nothing. They also check subclass and conformance answers through
 * superclasses and adopted protocols, and that two-name cycles end.
 */
#include "platform/foundation/class_runtime.h"

#include "gtest/gtest.h"

namespace platform {
namespace {

// Widget answers "RTWidget", so ClassOf finds kWidget's class.
class Widget final : public Object {
 public:
  absl::string_view class_name() const override { return "RTWidget"; }
};

// Registered out of order: names resolve when asked.
const ClassRegistration kWidget("RTWidget", "RTBase", {"RTDrawing"});
// RTBase declares RTNaming, which RTWidget then reaches only through inheritance.
const ClassRegistration kBase("RTBase", "", {"RTNaming"});
const ClassRegistration kOther("RTOther");
const ProtocolRegistration kDrawing("RTDrawing", {"RTShowing"});
const ProtocolRegistration kShowing("RTShowing");
const ProtocolRegistration kNaming("RTNaming");
// RTUnused is adopted and declared by nothing, making it the negative case for conformance.
const ProtocolRegistration kUnused("RTUnused");

TEST(ClassRuntimeTest, LookupsByName) {
  EXPECT_EQ(ClassFromString("RTWidget"), kWidget.registered);
  EXPECT_EQ(ClassFromString("RTMissing"), nullptr);
  EXPECT_EQ(ProtocolFromString("RTDrawing"), kDrawing.registered);
  EXPECT_EQ(ProtocolFromString("RTWidget"), nullptr);
  EXPECT_EQ(ClassOf(Widget()), kWidget.registered);
  // In this test a plain Object's class_name() resolves to no registered class.
  EXPECT_EQ(ClassOf(Object()), nullptr);
  // A second registration changes nothing.
  EXPECT_EQ(RegisterClass("RTWidget", "RTOther"), kWidget.registered);
  // The superclass stays RTBase despite the later attempt to register RTOther as the superclass.
  EXPECT_EQ(kWidget.registered->superclass(), kBase.registered);
}

TEST(ClassRuntimeTest, SubclassesAndConformance) {
  const Class* widget = kWidget.registered;
  EXPECT_TRUE(widget->isSubclassOfClass(widget));
  EXPECT_TRUE(widget->isSubclassOfClass(kBase.registered));
  EXPECT_FALSE(kBase.registered->isSubclassOfClass(widget));
  EXPECT_FALSE(widget->isSubclassOfClass(kOther.registered));
  EXPECT_FALSE(widget->isSubclassOfClass(nullptr));

  EXPECT_TRUE(widget->conformsToProtocol(kDrawing.registered));
  // RTShowing is reached only because the declared RTDrawing adopts it.
  EXPECT_TRUE(widget->conformsToProtocol(kShowing.registered));  // adopted
  EXPECT_TRUE(widget->conformsToProtocol(kNaming.registered));   // inherited
  EXPECT_FALSE(widget->conformsToProtocol(kUnused.registered));
  // RTBase declares only RTNaming, and conformance never looks down the hierarchy at subclasses.
  EXPECT_FALSE(kBase.registered->conformsToProtocol(kDrawing.registered));
  EXPECT_FALSE(widget->conformsToProtocol(nullptr));
  EXPECT_TRUE(kDrawing.registered->conformsToProtocol(kShowing.registered));
  // Adoption is one-way: RTShowing adopts nothing.
  EXPECT_FALSE(kShowing.registered->conformsToProtocol(kDrawing.registered));
}

TEST(ClassRuntimeTest, CyclesOfNamesEnd) {
  // Two classes and two protocols name each other, so each walk runs into kMaxDepth and returns
  // false. A repeated test run finds the first registrations already in place, with the same
  // result.
  RegisterClass("RTLoopA", "RTLoopB");
  RegisterClass("RTLoopB", "RTLoopA");
  RegisterProtocol("RTLoopP", {"RTLoopQ"});
  RegisterProtocol("RTLoopQ", {"RTLoopP"});
  EXPECT_FALSE(
      ClassFromString("RTLoopA")->isSubclassOfClass(kOther.registered));
  EXPECT_FALSE(
      ProtocolFromString("RTLoopP")->conformsToProtocol(kUnused.registered));
}

}  // namespace
}  // namespace platform
