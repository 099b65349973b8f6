// A program that links two bindings modules, each in a file of its own (so
// with a static initialiser of its own, in an order nothing fixes): the
// registry must find and register both.

#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/ServiceRegistry/SRLRegistry.h"
#include "iPhone/Shared/ServiceRegistry/SRLTestModules.h"
#include "iPhone/Shared/ServiceRegistry/SRLTestSupport.h"

namespace {

using ::testing::UnorderedElementsAre;

TEST(SRLTwoModulesTest, EveryLinkedModuleIsRegisteredBeforeMain) {
  std::vector<std::string> names;
  for (const auto& [name, method] : SRLRegistry::classMethods())
    names.push_back(name);
  EXPECT_THAT(names,
              UnorderedElementsAre("srl_bindings_TMFirst_SRLBindingsModule",
                                   "srl_bindings_TMSecond_SRLBindingsModule"));

  const auto registry = SRLRegistry::sharedInstance();
  EXPECT_EQ(registry->registrationState(), SRLRegistrationStateRegistered);
  EXPECT_THAT(registry->modules(),
              UnorderedElementsAre(&TMFirst_SRLBindingsModule,
                                   &TMSecond_SRLBindingsModule));
  EXPECT_TRUE(registry->multipleBindingsModulesAllowed());
}

TEST(SRLTwoModulesTest, EachModulesServiceResolves) {
  srl_testing::FaultCollector faults;
  const auto registry = SRLRegistry::sharedInstance();
  const std::pair<const SRLAPIRegistrationData*, const char*> cases[] = {
      {&SRLGenerated_TMFirstService_API, "First"},
      {&SRLGenerated_TMSecondService_API, "Second"}};
  for (const auto& [api, made_by] : cases) {
    const SRLInstance instance =
        registry->internalService(api, SRLScopeTagSetCreateWithZeroTags());
    ASSERT_NE(instance, nullptr) << api->identifier;
    EXPECT_EQ(instance->description(), made_by);
  }
  EXPECT_TRUE(faults.messages().empty());
}

}  // namespace
