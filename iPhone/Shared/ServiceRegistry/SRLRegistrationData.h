#ifndef IPHONE_SHARED_SERVICEREGISTRY_SRLREGISTRATIONDATA_H_
#define IPHONE_SHARED_SERVICEREGISTRY_SRLREGISTRATIONDATA_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "iPhone/Shared/ServiceRegistry/SRLInstanceType.h"
#include "iPhone/Shared/ServiceRegistry/SRLScopeTagSet.h"
#include "platform/foundation/object.h"

// The records a bindings generator emits as constant data. The registry keeps
// pointers to them and uses their addresses as identities; nothing changes or
// frees them. Names are NUL-terminated UTF-8.

// A service instance (null for none).
using SRLInstance = std::shared_ptr<platform::Object>;
using SRLInstanceTypeFunction = SRLInstanceTypeRef (*)();
// Makes a new instance for the (narrowed) tags of its scope.
using SRLFactoryFunction = SRLInstance (*)(SRLScopeTagSet tags);

inline constexpr uint8_t SRLInstanceTypeKindNames = 0;
inline constexpr uint8_t SRLInstanceTypeKindFunction = 1;
inline constexpr uint8_t SRLInstanceTypeKindNone = 2;
inline constexpr uint8_t SRLLifetimeScoped = 0;
inline constexpr uint8_t SRLLifetimeTransient = 1;

// One service API.
struct SRLAPIRegistrationData {
  const char* identifier;  // the protocol's name and "_API" in this program
  struct {
    const char* protocolName;          // kind 0; may be null
    const char* className;             // kind 0; may be null
    SRLInstanceTypeFunction function;  // kind 1
  } instanceType;
  SRLScopeType scope;  // the dimensions a caller supplies tags for
  uint16_t identifierLength;
  uint8_t kind : 2;  // 0 by names, 1 by function; 2 and 3 are invalid
  uint8_t multiBound : 1;
};

// One implementation.
struct SRLImplementationRegistrationData {
  const char* identifier;
  struct {
    const char* className;             // kind 0
    SRLInstanceTypeFunction function;  // kind 1
  } instanceType, configurationType;
  SRLFactoryFunction factory;
  SRLScopeType scope;             // within every scope of an API it is bound to
  uint8_t instanceTypeKind : 2;   // 0 class name, 1 function, 2 none
  uint8_t configurationKind : 2;  // 0 class name, 1 function
  uint8_t lifetime : 1;           // 0 scoped (memoised), 1 transient
  uint8_t hasConfiguration : 1;
  uint8_t configurationRequired : 1;
};

// An API and the implementations bound to it (a null-terminated list; empty
// binds it to nothing).
struct SRLBindingRegistrationData {
  const SRLAPIRegistrationData* api;
  const SRLImplementationRegistrationData* const* implementations;
};

using SRLConfigurationProvider = std::function<SRLInstance()>;
using SRLConfigurationProviderMap =
    std::unordered_map<const SRLImplementationRegistrationData*,
                       SRLConfigurationProvider>;

// One bindings module: its entries sorted by identifier length, then by the
// identifier's bytes (unsigned).
struct SRLBindingsRegistrationData {
  const SRLBindingRegistrationData* entriesBegin;
  const SRLBindingRegistrationData* entriesEnd;
  SRLConfigurationProviderMap (*configurationProviders)();
  uint8_t flag;  // not read
  uint8_t allowsMultipleModules;
  void* (*symbolRenamingFunction)();  // may be null
};

// Where the last registered module's symbol-renaming function put its result.
extern std::atomic<void*> gSRLSymbolRenamingMap;

// The API's type key: by names (a class-protocol, protocol or class key of
// what the runtime knows, a fault and null when it knows neither) or from its
// function. Invalid kinds are a fault, then the process stops.
SRLInstanceTypeRef SRLAPIRegistrationDataInstanceType(
    const SRLAPIRegistrationData* api);
// The implementation's type key: a class key for its class name (a fault and
// null for an unknown class), its function's result, or null for none.
SRLInstanceTypeRef SRLImplementationRegistrationDataInstanceType(
    const SRLImplementationRegistrationData* implementation);
// The configuration's type key; null without configuration. Invalid kinds are
// a fault, then the process stops.
SRLInstanceTypeRef SRLImplementationRegistrationDataConfigInstanceType(
    const SRLImplementationRegistrationData* implementation);

// The checks of generated provider and injector functions: false (after a
// fault report) for null, or for an empty or null string.
bool SRLAssertParameterIsNotNil(const void* object);
bool SRLAssertStringIsNotEmpty(const char* string);

#endif  // IPHONE_SHARED_SERVICEREGISTRY_SRLREGISTRATIONDATA_H_
