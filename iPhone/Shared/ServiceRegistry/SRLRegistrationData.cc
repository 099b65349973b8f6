/*
 * Turns the constant API and implementation records into type keys, and supplies the null checks
 * that generated provider and injector functions call. Kind 0 records name their types as strings,
 * which are looked up in the platform runtime on every call; kind 1 records hold a function that
 * returns the key. Also defines the global slot where registration stores a module's
 * symbol-renaming result.
 */
#include "iPhone/Shared/ServiceRegistry/SRLRegistrationData.h"

#include <cstdlib>

#include "iPhone/Shared/ServiceRegistry/SRLFaultReport.h"

// Starts null. Registration stores into it once per module that has a renaming function, so the
// last such module wins.
std::atomic<void*> gSRLSymbolRenamingMap{nullptr};

namespace {

// A null name gives a null class without asking the runtime.
const platform::Class* ClassNamed(const char* name) {
  return name != nullptr ? platform::ClassFromString(name) : nullptr;
}

const platform::Protocol* ProtocolNamed(const char* name) {
  return name != nullptr ? platform::ProtocolFromString(name) : nullptr;
}

}  // namespace

SRLInstanceTypeRef SRLAPIRegistrationDataInstanceType(
    const SRLAPIRegistrationData* api) {
  switch (api->kind) {
    case SRLInstanceTypeKindNames:
      return SRLMakeInstanceTypeContainer(
          ClassNamed(api->instanceType.className),
          ProtocolNamed(api->instanceType.protocolName));
    case SRLInstanceTypeKindFunction:
      return api->instanceType.function();
    // The kind field is two bits wide, so the values 2 and 3 land here.
    default:
      SRL_REPORT_FAULT("APIs cannot be of an unknown type");
      std::abort();
  }
}

SRLInstanceTypeRef SRLImplementationRegistrationDataInstanceType(
    const SRLImplementationRegistrationData* implementation) {
  switch (implementation->instanceTypeKind) {
    case SRLInstanceTypeKindNames:
      return SRLClassType::initWithClass(
          ClassNamed(implementation->instanceType.className));
    case SRLInstanceTypeKindFunction:
      return implementation->instanceType.function();
    default:
      // For implementations, kind 2 (none) and the invalid kind 3 both give a null key without a
      // fault.
      return nullptr;
  }
}

SRLInstanceTypeRef SRLImplementationRegistrationDataConfigInstanceType(
    const SRLImplementationRegistrationData* implementation) {
  if (!implementation->hasConfiguration) return nullptr;
  switch (implementation->configurationKind) {
    case SRLInstanceTypeKindNames:
      return SRLClassType::initWithClass(
          ClassNamed(implementation->configurationType.className));
    case SRLInstanceTypeKindFunction:
      return implementation->configurationType.function();
    default:
      SRL_REPORT_FAULT("Configurations cannot be of an unknown type");
      std::abort();
  }
}

bool SRLAssertParameterIsNotNil(const void* object) {
  if (object != nullptr) return true;
  SRL_REPORT_FAULT(
      "Parameters provided to Service Registry provider/injector functions "
      "must not be nil!");
  return false;
}

bool SRLAssertStringIsNotEmpty(const char* string) {
  // An empty string is detected by its first byte being NUL.
  if (string != nullptr && string[0] != 0) return true;
  SRL_REPORT_FAULT(
      "Strings provided to Service Registry provider/injector functions must "
      "not be the empty string or nil!");
  return false;
}
