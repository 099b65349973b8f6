/*
 * Gives a test program two bindings modules, First and Second, from one macro, so that each can
 * sit in a translation unit of its own. SRL_TEST_MODULE(Name) puts several definitions in an
 * anonymous namespace: a factory that makes a srl_testing::Tag named after the module, an empty
 * configuration-provider map, a transient implementation record, a null-terminated list holding
 * that record, and a one-entry bindings table that pairs the service's API record with the list.
 * Outside that namespace it defines the API record, the bindings record spanning the table with
 * allowsMultipleModules set, and the accessor handed to SRL_BINDINGS_MODULE.
 */
#ifndef IPHONE_SHARED_SERVICEREGISTRY_SRLTESTMODULES_H_
#define IPHONE_SHARED_SERVICEREGISTRY_SRLTESTMODULES_H_

#include "iPhone/Shared/ServiceRegistry/SRLRegistrationData.h"

// Two bindings modules in files of their own, as two libraries' generated
// modules would be: each binds one service to a transient implementation whose
// instance describes itself by the module's name.

extern const SRLAPIRegistrationData SRLGenerated_TMFirstService_API;
// Defined by SRL_TEST_MODULE(First). Its API record's identifierLength is
// sizeof("TMFirstService_API") - 1, which is 18: the characters without the terminating NUL.
extern const SRLBindingsRegistrationData TMFirst_SRLBindingsModule;
// Returns the address of TMFirst_SRLBindingsModule, and SRLRegistry::classMethods() reports this
// function's name for the module.
const SRLBindingsRegistrationData* srl_bindings_TMFirst_SRLBindingsModule();

extern const SRLAPIRegistrationData SRLGenerated_TMSecondService_API;
// Same layout as the First record, except that its factory's Tag describes itself as "Second".
extern const SRLBindingsRegistrationData TMSecond_SRLBindingsModule;
const SRLBindingsRegistrationData* srl_bindings_TMSecond_SRLBindingsModule();

// The module of one file, made the way generated modules are.
#define SRL_TEST_MODULE(Name)                                         \
  namespace {                                                         \
  SRLInstance Make##Name(SRLScopeTagSet) {                            \
    return std::make_shared<srl_testing::Tag>(#Name);                 \
  }                                                                   \
  SRLConfigurationProviderMap Name##Providers() { return {}; }        \
  const SRLImplementationRegistrationData k##Name##Impl{              \
      .identifier = "TM" #Name "Impl",                                \
      .factory = &Make##Name,                                         \
      .instanceTypeKind = SRLInstanceTypeKindNone,                    \
      .lifetime = SRLLifetimeTransient};                              \
  const SRLImplementationRegistrationData* const k##Name##Impls[] = { \
      &k##Name##Impl, nullptr};                                       \
  const SRLBindingRegistrationData k##Name##Entries[] = {             \
      {&SRLGenerated_TM##Name##Service_API, k##Name##Impls}};         \
  }                                                                   \
  const SRLAPIRegistrationData SRLGenerated_TM##Name##Service_API{    \
      .identifier = "TM" #Name "Service_API",                         \
      .instanceType = {.protocolName = "TM" #Name "Service"},         \
      .identifierLength = sizeof("TM" #Name "Service_API") - 1,       \
      .kind = SRLInstanceTypeKindNames};                              \
  const SRLBindingsRegistrationData TM##Name##_SRLBindingsModule{     \
      .entriesBegin = std::begin(k##Name##Entries),                   \
      .entriesEnd = std::end(k##Name##Entries),                       \
      .configurationProviders = &Name##Providers,                     \
      .allowsMultipleModules = 1};                                    \
  const SRLBindingsRegistrationData*                                  \
      srl_bindings_TM##Name##_SRLBindingsModule() {                   \
    return &TM##Name##_SRLBindingsModule;                             \
  }                                                                   \
  SRL_BINDINGS_MODULE(srl_bindings_TM##Name##_SRLBindingsModule)

#endif  // IPHONE_SHARED_SERVICEREGISTRY_SRLTESTMODULES_H_
