/*
 * Checks the bindings module that registers itself before main. The tests cover the registry's
 * state, that this is the only module, and that its six entries each have no implementation.
 * Optional lookups return null without a fault, while a required lookup returns null and records
 * exactly one fault message. They also cover finding APIs by full identifier string and by
 * protocol, that a second registration ends the process, and that the injector table holds six
 * functions.
 */
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/ServiceRegistry/BuiltInBindingsModule/Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule.h"
#include "iPhone/Shared/ServiceRegistry/SRLRegistry.h"
#include "iPhone/Shared/ServiceRegistry/SRLTestSupport.h"
#include "platform/foundation/class_runtime.h"

namespace {

using srl_testing::FaultCollector;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The six API records in the module's entry order, which is ascending identifier length.
const SRLAPIRegistrationData* const kAll[] = {
    &SRLGenerated_BRDUserTokenCacheService_API,
    &SRLGenerated_BRDDeviceTokenCacheService_API,
    &SRLGenerated_BRDHermeticOverridesService_API,
    &SRLGenerated_CHNTraceContextManagerPrivate_API,
    &SRLGenerated_TLYTallylineGlobalLogTransformer_API,
    &SRLGenerated_DecoratedSessionFetcherServiceFactory_API};

TEST(BuiltInBindingsModuleTest, RegisteredBeforeMain) {
  const auto registry = SRLRegistry::sharedInstance();
  EXPECT_EQ(registry->registrationState(), SRLRegistrationStateRegistered);
  EXPECT_THAT(
      registry->modules(),
      ElementsAre(&Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule));
  // The module record sets allowsMultipleModules to 0, so the registry reports false.
  EXPECT_FALSE(registry->multipleBindingsModulesAllowed());
  EXPECT_EQ(
      Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule.entriesEnd -
          Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule.entriesBegin,
      6);
  // A null identifier finds no configuration.
  EXPECT_EQ(registry->internalImplementationConfigForIdentifier(nullptr),
            nullptr);
}

TEST(BuiltInBindingsModuleTest, TheSixServicesAnswerNothing) {
  FaultCollector faults;
  const auto registry = SRLRegistry::sharedInstance();
  // The user-token API is account-scoped, so it is also asked with a set holding one account tag.
  const auto account = std::make_shared<const srl_testing::Tag>("account");
  EXPECT_EQ(registry->internalOptionalService(
                &SRLGenerated_BRDUserTokenCacheService_API,
                SRLScopeTagSetCreateWithOneTag(account)),
            nullptr);
  for (const SRLAPIRegistrationData* api : kAll) {
    // The multi-bound API is not asked as a single service; it is checked below for an empty but
    // present vector.
    if (!api->multiBound) {
      EXPECT_EQ(registry->internalOptionalService(api, SRLScopeTagSet{}),
                nullptr)
          << api->identifier;
    }
    EXPECT_FALSE(registry->internalHasImplementationForService(api))
        << api->identifier;
  }
  EXPECT_THAT(
      registry->internalMultiBoundService(
          &SRLGenerated_TLYTallylineGlobalLogTransformer_API, SRLScopeTagSet{}),
      ::testing::Optional(IsEmpty()));
  // Nothing so far may have reported a fault, since every lookup was optional.
  EXPECT_TRUE(faults.messages().empty());
  // A required lookup with no binding still returns null, but reports a fault. The collector
  // catches that fault as a message.
  EXPECT_EQ(registry->internalService(
                &SRLGenerated_BRDDeviceTokenCacheService_API, SRLScopeTagSet{}),
            nullptr);
  EXPECT_THAT(faults.messages(),
              ElementsAre("No binding was found for required, single-bound "
                          "service: BRDDeviceTokenCacheService_API"));
}

TEST(BuiltInBindingsModuleTest, BisectionFindsAllSix) {
  const auto registry = SRLRegistry::sharedInstance();
  // registrationDatasForAPI is called with the registry lock held.
  SRLUnfairLockGuard guard(registry->lock());
  uint16_t previous = 0;
  for (const SRLAPIRegistrationData* api : kAll) {
    const auto entries = registry->registrationDatasForAPI(api);
    ASSERT_EQ(entries.size(), 1u) << api->identifier;
    EXPECT_EQ(entries[0]->api, api);
    EXPECT_EQ(entries[0]->implementations[0], nullptr);
    // Strictly increasing lengths confirm the sorted order that the registry's bisection needs.
    EXPECT_GT(api->identifierLength, previous);
    previous = api->identifierLength;
  }
}

TEST(BuiltInBindingsModuleTest, IdentifyingTheAPIs) {
  const auto registry = SRLRegistry::sharedInstance();
  EXPECT_EQ(registry->apiIdentifierFromString(
                std::string("CHNTraceContextManagerPrivate_API")),
            &SRLGenerated_CHNTraceContextManagerPrivate_API);
  // Only the whole identifier matches; dropping the "_API" suffix finds nothing.
  EXPECT_EQ(registry->apiIdentifierFromString(
                std::string("CHNTraceContextManagerPrivate")),
            nullptr);
  // The protocol is registered under the record's protocolName, and the lookup must run under the
  // registry lock.
  const platform::Protocol* protocol =
      platform::RegisterProtocol("BRDDeviceTokenCacheService");
  SRLUnfairLockGuard guard(registry->lock());
  EXPECT_EQ(registry->apiIdentifierForProtocol(protocol),
            &SRLGenerated_BRDDeviceTokenCacheService_API);
}

TEST(BuiltInBindingsModuleTest, ASecondRegistrationStopsTheProcess) {
  // The empty pattern matches any output, so the test only requires that the process dies.
  EXPECT_DEATH(
      {
        FaultCollector faults;
        SRLRegistry::sharedInstance()->internalRegisterBindings(
            {&Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule});
      },
      "");
}

// Counts entries up to the null terminator.
TEST(BuiltInBindingsModuleTest, TheInjectorsAreKept) {
  size_t count = 0;
  while (
      Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule_SRLGenerated_AllInjectorFunctions
          [count] != nullptr) {
    ++count;
  }
  EXPECT_EQ(count, 6u);
}

}  // namespace
