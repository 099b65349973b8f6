/*
 * Unit tests for the registry's value types: scope tag sets, instance types, registration records,
 * parameter checks, implementations and the codable tag-set wrapper. Where a test holds a
 * FaultCollector, it checks the exact fault messages in call order as well as the results. The
 * classes and protocols are registered at namespace scope, before any test runs.
 */
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/ServiceRegistry/SRLImplementation.h"
#include "iPhone/Shared/ServiceRegistry/SRLInstanceType.h"
#include "iPhone/Shared/ServiceRegistry/SRLRegistrationData.h"
#include "iPhone/Shared/ServiceRegistry/SRLScopeTagSet.h"
#include "iPhone/Shared/ServiceRegistry/SRLScopeTagSetCodableWrapper.h"
#include "iPhone/Shared/ServiceRegistry/SRLTestSupport.h"
#include "platform/foundation/class_runtime.h"

namespace {

using srl_testing::FaultCollector;
using srl_testing::Tag;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// VTImpl derives from VTBase and lists VTService. VTPlainSub derives from VTBase alone.
// VTOtherService serves only as a protocol unequal to VTService.
const platform::ProtocolRegistration kService("VTService");
const platform::ProtocolRegistration kOtherService("VTOtherService");
const platform::ClassRegistration kBase("VTBase");
const platform::ClassRegistration kImpl("VTImpl", "VTBase", {"VTService"});
const platform::ClassRegistration kPlainSub("VTPlainSub", "VTBase");

TEST(SRLScopeTagSetTest, CountsEqualityAndHash) {
  const auto a = Tag::Make("a", 5), a2 = Tag::Make("a", 5),
             b = Tag::Make("b", 7);
  const SRLScopeTagSet empty = SRLScopeTagSetCreateWithZeroTags();
  EXPECT_EQ(SRLScopeTagSetGetCount(empty), 0u);
  // An empty set hashes to the seed 2147483647, and each tag then folds in as 41 * hash + tag
  // hash.
  EXPECT_EQ(SRLScopeTagSetHash(empty), 2147483647u);
  EXPECT_TRUE(SRLScopeTagSetIsEqual(empty, SRLScopeTagSet{}));

  const SRLScopeTagSet one = SRLScopeTagSetCreateWithOneTag(a);
  // One tag: 41 * 2147483647 = 88046829527, plus a's hash of 5. Two tags: 41 times that, plus b's
  // hash of 7.
  EXPECT_EQ(SRLScopeTagSetHash(one), 88046829527u + 5);
  EXPECT_EQ(SRLScopeTagSetHash(SRLScopeTagSetCreateWithTwoTags(a, b)),
            41u * (88046829527u + 5) + 7);
  EXPECT_TRUE(SRLScopeTagSetIsEqual(one, SRLScopeTagSetCreateWithOneTag(a2)));
  const SRLScopeTagSet ab = SRLScopeTagSetCreateWithTwoTags(a, b);
  EXPECT_EQ(SRLScopeTagSetGetCount(ab), 2u);
  EXPECT_FALSE(SRLScopeTagSetIsEqual(one, ab));
  // Order counts, so (a, b) and (b, a) are different sets.
  EXPECT_FALSE(
      SRLScopeTagSetIsEqual(ab, SRLScopeTagSetCreateWithTwoTags(b, a)));
  // Containment uses tag equality, so a2 matches a by name.
  EXPECT_TRUE(SRLScopeTagSetContainsTag(ab, a2.get()));
  EXPECT_FALSE(SRLScopeTagSetContainsTag(one, b.get()));
  EXPECT_FALSE(SRLScopeTagSetContainsTag(one, nullptr));
  EXPECT_THAT(SRLScopeTagSetMakeArray(ab), ElementsAre(a, b));
  // Duplicates are kept: four tags, even repeated ones, count as four.
  EXPECT_EQ(
      SRLScopeTagSetGetCount(SRLScopeTagSetCreateWithFourTags(a, b, a, b)), 4u);
}

TEST(SRLScopeTagSetTest, CreationAndIndexFaults) {
  FaultCollector faults;
  const auto a = Tag::Make("a"), b = Tag::Make("b");
  // A null tag anywhere empties the whole set and reports one fault per call.
  EXPECT_EQ(SRLScopeTagSetGetCount(SRLScopeTagSetCreateWithTwoTags(a, nullptr)),
            0u);
  EXPECT_EQ(
      SRLScopeTagSetGetCount(SRLScopeTagSetCreateWithThreeTags(a, b, nullptr)),
      0u);
  // Five tags exceed the limit of four and give an empty set; four tags are accepted.
  EXPECT_EQ(
      SRLScopeTagSetGetCount(SRLScopeTagSetCreateWithTags({a, b, a, b, a})),
      0u);
  EXPECT_EQ(SRLScopeTagSetGetCount(SRLScopeTagSetCreateWithTags({a, b, a, b})),
            4u);
  const SRLScopeTagSet one = SRLScopeTagSetCreateWithOneTag(a);
  EXPECT_EQ(SRLScopeTagSetTagForIndex(one, 0), a);
  // Index 1 is past the only tag, so the result is null with a fault; the next check does the same
  // with index 4 through the CF accessor.
  EXPECT_EQ(SRLScopeTagSetTagForIndex(one, 1), nullptr);
  EXPECT_EQ(SRLScopeTagSetCFRefTypeForIndex(one, 4), nullptr);
  EXPECT_THAT(
      faults.messages(),
      ElementsAre("Scope tag must not be nil!", "Scope tag must not be nil!",
                  "SRLScopeTagSet only supports up to 4 tags, but "
                  "received 5.",
                  "Tags' index out of bounds.", "Tags' index out of bounds."));
}

// The second argument holds the API's scope bits and the third the implementation's. The set's
// tags map in order onto the API's set bits, so under 5 (bits 0 and 2) a is bit 0 and b is bit 2,
// and implementation scope 4 keeps only b.
TEST(SRLScopeTagSetTest, Masking) {
  FaultCollector faults;
  const auto a = Tag::Make("a"), b = Tag::Make("b");
  const SRLScopeTagSet ab = SRLScopeTagSetCreateWithTwoTags(a, b);
  // API scope bits 0 and 2.
  EXPECT_THAT(
      SRLScopeTagSetMakeArray(SRLScopeTagSetMaskingWithScopes(ab, 5, 4)),
      ElementsAre(b));
  // Scope 1 keeps only a, 0 keeps none and 5 keeps both; none of these four calls reports a fault.
  EXPECT_THAT(
      SRLScopeTagSetMakeArray(SRLScopeTagSetMaskingWithScopes(ab, 5, 1)),
      ElementsAre(a));
  EXPECT_EQ(SRLScopeTagSetGetCount(SRLScopeTagSetMaskingWithScopes(ab, 5, 0)),
            0u);
  EXPECT_THAT(
      SRLScopeTagSetMakeArray(SRLScopeTagSetMaskingWithScopes(ab, 5, 5)),
      ElementsAre(a, b));
  EXPECT_TRUE(faults.messages().empty());

  const SRLScopeTagSet account = SRLScopeTagSetCreateWithOneTag(a);
  // Implementation scope 0 under API scope 1 gives an empty set without a fault.
  EXPECT_EQ(
      SRLScopeTagSetGetCount(SRLScopeTagSetMaskingWithScopes(account, 1, 0)),
      0u);
  // An empty set cannot cover API scope 1, so the result is empty and the first fault is reported.
  EXPECT_EQ(SRLScopeTagSetGetCount(SRLScopeTagSetMaskingWithScopes(
                SRLScopeTagSetCreateWithZeroTags(), 1, 1)),
            0u);
  // Implementation scope 2 has a bit outside API scope 1, so the result is empty and the second
  // fault is reported.
  EXPECT_EQ(
      SRLScopeTagSetGetCount(SRLScopeTagSetMaskingWithScopes(account, 1, 2)),
      0u);
  EXPECT_THAT(faults.messages(),
              ElementsAre("The tag set must contain all API scope tags.",
                          "The API scope must be a superset of the "
                          "implementation's scope"));
}

// Class types check the class hierarchy, protocol types check conformance, and class-with-protocol
// types require both.
TEST(SRLInstanceTypeTest, SupertypeRulesDescriptionsAndHashes) {
  const auto base = SRLClassType::initWithClass(kBase.registered);
  const auto service = SRLProtocolType::initWithProtocol(kService.registered);
  const auto constrained = SRLClassProtocolType::initWithClass(
      kBase.registered, kService.registered);
  EXPECT_TRUE(base->doesRepresentSupertypeOfClass(kBase.registered));
  EXPECT_TRUE(base->doesRepresentSupertypeOfClass(kPlainSub.registered));
  // A subclass type does not cover its own base class.
  EXPECT_FALSE(SRLClassType(kImpl.registered)
                   .doesRepresentSupertypeOfClass(kBase.registered));
  EXPECT_TRUE(service->doesRepresentSupertypeOfClass(kImpl.registered));
  EXPECT_FALSE(service->doesRepresentSupertypeOfClass(kPlainSub.registered));
  // A subclass of the class only when it also conforms.
  EXPECT_TRUE(constrained->doesRepresentSupertypeOfClass(kImpl.registered));
  EXPECT_FALSE(
      constrained->doesRepresentSupertypeOfClass(kPlainSub.registered));

  EXPECT_EQ(base->description(), "VTBase");
  EXPECT_EQ(service->description(), "id<VTService>");
  EXPECT_EQ(constrained->description(), "VTBase<VTService>");
  // A protocol type hashes as the string hash of its name; a class-with-protocol type hashes as 41
  // times that plus the class hash.
  EXPECT_EQ(service->hash(), SRLStringHash("VTService"));
  EXPECT_EQ(constrained->hash(),
            41 * SRLStringHash("VTService") + SRLClassHash(kBase.registered));
  EXPECT_TRUE(service->isEqual(
      SRLProtocolType::initWithProtocol(kService.registered).get()));
  EXPECT_FALSE(service->isEqual(
      SRLProtocolType::initWithProtocol(kOtherService.registered).get()));
  EXPECT_FALSE(service->isEqual(base.get()));
  EXPECT_TRUE(constrained->isEqual(
      SRLClassProtocolType::initWithClass(kBase.registered, kService.registered)
          .get()));

  // The container takes its type from whichever of class and protocol is non-null, and builds the
  // class-with-protocol type when both are.
  EXPECT_EQ(SRLMakeInstanceTypeContainer(kBase.registered, kService.registered)
                ->description(),
            "VTBase<VTService>");
  EXPECT_EQ(
      SRLMakeInstanceTypeContainer(nullptr, kService.registered)->description(),
      "id<VTService>");
  EXPECT_EQ(
      SRLMakeInstanceTypeContainer(kBase.registered, nullptr)->description(),
      "VTBase");
}

// Each null input gives null and exactly one fault, in call order.
TEST(SRLInstanceTypeTest, MissingPartsAreFaults) {
  FaultCollector faults;
  EXPECT_EQ(SRLMakeInstanceTypeContainer(nullptr, nullptr), nullptr);
  EXPECT_EQ(SRLClassType::initWithClass(nullptr), nullptr);
  EXPECT_EQ(SRLProtocolType::initWithProtocol(nullptr), nullptr);
  EXPECT_EQ(SRLClassProtocolType::initWithClass(kBase.registered, nullptr),
            nullptr);
  EXPECT_THAT(faults.messages(),
              ElementsAre("Either instanceClass or instanceProtocol must be "
                          "provided.",
                          "SRLClassType's concreteClass must not be nil.",
                          "SRLProtocolType's concreteProtocol must not be "
                          "nil.",
                          "concreteClass and concreteProtocol must be "
                          "provided."));
}

// Instance-type function for records of kind 1, which call it instead of looking up names.
SRLInstanceTypeRef ServiceKey() {
  return SRLProtocolType::initWithProtocol(kService.registered);
}

TEST(SRLRegistrationDataTest, RecordReaders) {
  FaultCollector faults;
  // Kind 0 reads the names; identifierLength 13 is the length of "VTService_API".
  const SRLAPIRegistrationData by_names{
      .identifier = "VTService_API",
      .instanceType = {.protocolName = "VTService", .className = "VTBase"},
      .scope = 0,
      .identifierLength = 13,
      .kind = 0};
  EXPECT_EQ(SRLAPIRegistrationDataInstanceType(&by_names)->description(),
            "VTBase<VTService>");
  // An unknown class name with a known protocol falls back to the protocol type without a fault.
  const SRLAPIRegistrationData unknown_class{
      .identifier = "X_API",
      .instanceType = {.protocolName = "VTService", .className = "VTNoSuch"},
      .identifierLength = 5,
      .kind = 0};
  EXPECT_EQ(SRLAPIRegistrationDataInstanceType(&unknown_class)->description(),
            "id<VTService>");
  const SRLAPIRegistrationData by_function{
      .identifier = "F_API",
      .instanceType = {.function = &ServiceKey},
      .identifierLength = 5,
      .kind = 1};
  EXPECT_EQ(SRLAPIRegistrationDataInstanceType(&by_function)->description(),
            "id<VTService>");

  // instanceTypeKind 0 reads the class name, and configurationKind 1 calls ServiceKey.
  const SRLImplementationRegistrationData impl{
      .identifier = "VTImpl",
      .instanceType = {.className = "VTImpl"},
      .configurationType = {.function = &ServiceKey},
      .instanceTypeKind = 0,
      .configurationKind = 1,
      .hasConfiguration = 1};
  EXPECT_EQ(SRLImplementationRegistrationDataInstanceType(&impl)->description(),
            "VTImpl");
  EXPECT_EQ(
      SRLImplementationRegistrationDataConfigInstanceType(&impl)->description(),
      "id<VTService>");
  SRLImplementationRegistrationData none = impl;
  // Kind 2 gives no instance type, and hasConfiguration 0 gives no configuration type; neither
  // reports a fault.
  none.instanceTypeKind = 2;
  none.hasConfiguration = 0;
  EXPECT_EQ(SRLImplementationRegistrationDataInstanceType(&none), nullptr);
  EXPECT_EQ(SRLImplementationRegistrationDataConfigInstanceType(&none),
            nullptr);
  SRLImplementationRegistrationData missing = impl;
  // An unknown implementation class gives null and the only fault this test sees.
  missing.instanceType.className = "VTNoSuch";
  EXPECT_EQ(SRLImplementationRegistrationDataInstanceType(&missing), nullptr);
  EXPECT_THAT(faults.messages(),
              ElementsAre("SRLClassType's concreteClass must not be nil."));
}

// An API kind of 2 or a configuration kind of 3 ends the process even while a FaultCollector is
// active; the empty pattern accepts any output.
TEST(SRLRegistrationDataTest, InvalidKindsStopTheProcess) {
  const SRLAPIRegistrationData bad_api{
      .identifier = "B_API", .identifierLength = 5, .kind = 2};
  EXPECT_DEATH(
      {
        FaultCollector faults;
        SRLAPIRegistrationDataInstanceType(&bad_api);
      },
      "");
  const SRLImplementationRegistrationData bad_config{
      .identifier = "B", .configurationKind = 3, .hasConfiguration = 1};
  EXPECT_DEATH(
      {
        FaultCollector faults;
        SRLImplementationRegistrationDataConfigInstanceType(&bad_config);
      },
      "");
}

// Each false result reports one fault, three in all; an empty string and a null string both fail.
TEST(SRLRegistrationDataTest, ParameterChecks) {
  FaultCollector faults;
  int object = 0;
  EXPECT_TRUE(SRLAssertParameterIsNotNil(&object));
  EXPECT_FALSE(SRLAssertParameterIsNotNil(nullptr));
  EXPECT_TRUE(SRLAssertStringIsNotEmpty("x"));
  EXPECT_FALSE(SRLAssertStringIsNotEmpty(""));
  EXPECT_FALSE(SRLAssertStringIsNotEmpty(nullptr));
  EXPECT_EQ(faults.messages().size(), 3u);
  EXPECT_EQ(faults.messages()[0],
            "Parameters provided to Service Registry provider/injector "
            "functions must not be nil!");
}

TEST(SRLImplementationTest, EqualityHashAndDescription) {
  const char kIdentifier[] = "VTImpl";
  // The view takes kIdentifier's six characters, without the terminating NUL, as the identifier.
  auto make = [&](std::shared_ptr<const SRLImplementationConfiguration> c) {
    return std::make_shared<const SRLImplementation>(
        absl::string_view(kIdentifier, 6),
        SRLClassType::initWithClass(kImpl.registered), 0, 1,
        [](const SRLScopeTagSet&) { return nullptr; }, std::move(c));
  };
  const auto a = make(nullptr), b = make(nullptr);
  EXPECT_TRUE(a->isEqual(b.get()));
  EXPECT_EQ(a->hash(), b->hash());
  // The hash folds, each step by 41, the class hash, lifetime 0, scope type 1 and a 0 term, then
  // adds the identifier's string hash.
  EXPECT_EQ(
      a->hash(),
      (((SRLClassHash(kImpl.registered) * 41 + 0) * 41 + 1) * 41 + 0) * 41 +
          SRLStringHash("VTImpl"));
  const auto configured =
      make(SRLImplementationConfiguration::initWithConfigurationInstanceType(
          ServiceKey(), true));
  // A configuration on one side only makes the two unequal, whichever side asks.
  EXPECT_FALSE(a->isEqual(configured.get()));
  EXPECT_FALSE(configured->isEqual(a.get()));
  EXPECT_THAT(a->description(),
              MatchesRegex("SRLImplementation<0x[0-9a-f]+, identifier: VTImpl, "
                           "instanceType: VTImpl, lifetime: 0, scopeType: 1, "
                           "configuration: None>"));
  EXPECT_EQ(configured->configuration()->description(),
            "SRLImplementationConfiguration<instanceType: id<VTService>, "
            "required: 1>");
  // The configuration hashes as 41 times its instance type's hash, plus 1 for required.
  EXPECT_EQ(configured->configuration()->hash(),
            41 * SRLStringHash("VTService") + 1);

  FaultCollector faults;
  // A null instance type gives null and one fault.
  EXPECT_EQ(SRLImplementationConfiguration::initWithConfigurationInstanceType(
                nullptr, false),
            nullptr);
  EXPECT_THAT(faults.messages(),
              ElementsAre("SRLImplementationConfiguration requires a non-nil "
                          "instanceType."));
}

TEST(SRLScopeTagSetCodableWrapperTest, ValueAndCoding) {
  const auto a = Tag::Make("a", 3), b = Tag::Make("b", 4);
  const auto wrapper = SRLScopeTagSetCodableWrapper::initWithTagSet(
      SRLScopeTagSetCreateWithTwoTags(a, b));
  EXPECT_THAT(wrapper->tags(), ElementsAre(a, b));
  // Same fold as for a tag set: 41 * seed + 3 for a, then 41 times that + 4 for b.
  EXPECT_EQ(wrapper->hash(),
            uint64_t{41} * (uint64_t{41} * 2147483647u + 3) + 4);
  EXPECT_EQ(wrapper->description(),
            "SRLScopeTagSetCodableWrapper<tags: (a, b)>");
  EXPECT_TRUE(SRLScopeTagSetCodableWrapper::isRemoteValueType());

  const std::string archive =
      platform::KeyedArchiver::ArchivedDataWithRootObject(*wrapper);
  const platform::CodableClass allowed[] = {
      platform::CodableClass::Of<SRLScopeTagSetCodableWrapper>(),
      platform::CodableClass::Of<Tag>()};
  // Decoding accepts only the wrapper and Tag classes, the two that the archive holds.
  auto decoded =
      platform::KeyedUnarchiver::UnarchivedObjectOfClasses(archive, allowed);
  ASSERT_TRUE(decoded.ok()) << decoded.status();
  EXPECT_TRUE(wrapper->isEqual(decoded->get()));

  FaultCollector faults;
  EXPECT_EQ(SRLScopeTagSetCodableWrapper::initWithTags(nullptr), nullptr);
  const platform::Value::Dictionary no_tags;
  const platform::KeyedUnarchiver coder(no_tags, allowed);
  // An archive without tags decodes to null and reports the same fault as a null tag list.
  EXPECT_EQ(SRLScopeTagSetCodableWrapper::InitWithCoder(coder), nullptr);
  EXPECT_THAT(faults.messages(),
              ElementsAre("SRLScopeTagSetCodableWrapper requires non-nil tags.",
                          "SRLScopeTagSetCodableWrapper requires non-nil "
                          "tags."));
}

}  // namespace
