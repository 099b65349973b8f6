#ifndef IPHONE_SHARED_SERVICEREGISTRY_SRLREGISTRY_H_
#define IPHONE_SHARED_SERVICEREGISTRY_SRLREGISTRY_H_

// The service registry (SRLRegistry below): binds service APIs to
// implementations lazily and makes their instances, scoped (memoised per
// scope-tag set) or transient. Beside it: the type keys (SRLInstanceType.h),
// the scope-tag sets (SRLScopeTagSet.h), the binding records that generated
// code emits (SRLRegistrationData.h, SRLBindingsModule.h) and the providers
// (VTRProvider.h). The extension's own bindings module is
// BuiltInBindingsModule/.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "iPhone/Shared/ServiceRegistry/SRLImplementation.h"
#include "iPhone/Shared/ServiceRegistry/SRLMemoizingScope.h"
#include "iPhone/Shared/ServiceRegistry/SRLRegistrationData.h"
#include "iPhone/Shared/ServiceRegistry/SRLScopeTagSet.h"
#include "iPhone/Shared/ServiceRegistry/SRLScopeTagSetCodableWrapper.h"
#include "iPhone/Shared/ServiceRegistry/SRLUnfairLock.h"
#include "platform/foundation/class_runtime.h"
#include "platform/foundation/object.h"

// Told which service instances went with the scopes of a tag.
class SRLScopeLifecycleDelegate {
 public:
  virtual ~SRLScopeLifecycleDelegate() = default;
  virtual void didRemoveScopesWithTag(
      const SRLScopeTagRef& tag,
      const std::vector<std::weak_ptr<platform::Object>>& serviceInstances) = 0;
};

// Registration states.
inline constexpr uint8_t SRLRegistrationStateNone = 0;
inline constexpr uint8_t SRLRegistrationStateRegistering = 1;
inline constexpr uint8_t SRLRegistrationStateRegistered = 2;

// The service registry: binds service APIs to implementations from the
// program's bindings modules, lazily on each API's first lookup, and makes
// instances through the implementations' factories, memoised per tag set for
// scoped ones. Lookups may come from any thread; factories run outside the
// registry's lock. Failures are fault reports (see SRLFaultReport.h) followed
// by the stated fallback.
class SRLRegistry final : public platform::Object,
                          public std::enable_shared_from_this<SRLRegistry> {
 public:
  static constexpr absl::string_view kClassName = "SRLRegistry";
  // A class method of the registry class: bindings modules add one named
  // "srl_bindings..." that returns their module record.
  using ClassMethod = const SRLBindingsRegistrationData* (*)();

  // --- Class level ------------------------------------------------------
  // The class methods that the program's bindings modules add to the class
  // (SRL_BINDINGS_MODULE in SRLBindingsModule.h), in link order. The linker
  // gathers them, so the list is whole before any static initialiser runs.
  static std::vector<std::pair<std::string, ClassMethod>> classMethods();
  // The load hook of the bindings modules, and the first use of the class:
  // the first call runs the class initialisation with every class method of
  // the program, whichever module's hook comes first.
  static void load();
  // Class initialisation: for the registry class itself, finds the modules
  // among `methods` (names longer than 12 characters beginning with
  // "srl_bindings") and registers them, in order, on the shared registry; for
  // a subclass, nothing.
  static void initialize(
      const platform::Class* receiver,
      const std::vector<std::pair<std::string, ClassMethod>>& methods);
  // The shared registry (after the class initialisation).
  static std::shared_ptr<SRLRegistry> sharedInstance();
  // Swaps in `registry` as the shared one and returns the previous.
  static std::shared_ptr<SRLRegistry> setSharedInstance(
      std::shared_ptr<SRLRegistry> registry);
  // Answers whether every module registered allows others beside it, from
  // the first registry that asks, for the rest of the process.
  bool multipleBindingsModulesAllowed();

  // initPrivate: empty, state 0.
  static std::shared_ptr<SRLRegistry> initPrivate();
  ~SRLRegistry() override;

  // --- Lookups (generated injectors) -----------------------------------------
  SRLInstance internalService(const SRLAPIRegistrationData* api,
                              const SRLScopeTagSet& tags);
  SRLInstance internalOptionalService(const SRLAPIRegistrationData* api,
                                      const SRLScopeTagSet& tags);
  // Null only when asked while the modules are being registered.
  std::optional<std::vector<SRLInstance>> internalMultiBoundService(
      const SRLAPIRegistrationData* api, const SRLScopeTagSet& tags);
  bool internalHasImplementationForService(const SRLAPIRegistrationData* api);
  SRLInstance internalImplementationConfigForIdentifier(
      const SRLImplementationRegistrationData* implementation);

  // --- Registration
  // ----------------------------------------------------------- Registers the
  // modules, once per registry; a second time is fatal.
  void internalRegisterBindings(
      const std::vector<const SRLBindingsRegistrationData*>& modules);
  uint8_t registrationState() const { return state_; }
  std::vector<const SRLBindingsRegistrationData*> modules() const;
  // The lock's owner must be the caller for the next three.
  std::shared_ptr<const SRLImplementation> implementationForSingleBoundService(
      const SRLAPIRegistrationData* api) ABSL_EXCLUSIVE_LOCKS_REQUIRED(lock_);
  bool lazilyRegisterBindingsForAPI(const SRLAPIRegistrationData* api)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(lock_);
  void registerBindings(const SRLBindingRegistrationData* entry)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(lock_);
  // The binding entries of the API in every module (by bisection).
  std::vector<const SRLBindingRegistrationData*> registrationDatasForAPI(
      const SRLAPIRegistrationData* api) const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(lock_);
  void internalRegisterServiceAPI(
      const SRLAPIRegistrationData* api,
      std::shared_ptr<const SRLImplementation> implementation)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(lock_);
  void internalRegisterImplementation(
      std::shared_ptr<const SRLImplementation> implementation,
      const SRLAPIRegistrationData* singleBoundAPI,
      bool allowOverridingExistingBinding) ABSL_EXCLUSIVE_LOCKS_REQUIRED(lock_);
  void internalRegisterImplementationForMultiboundAPI(
      std::shared_ptr<const SRLImplementation> implementation,
      const SRLAPIRegistrationData* multiBoundAPI)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(lock_);
  static SRLFactoryBlock scopedBlockForFactory(
      SRLFactoryFunction factory,
      const SRLImplementationRegistrationData* implementation,
      SRLScopeType apiScope, SRLScopeType implScope, uint64_t lifetime);

  // --- Scopes
  // -------------------------------------------------------------------
  std::shared_ptr<SRLMemoizingScope> scopeWithTags(const SRLScopeTagSet& tags);
  void removeScopesWithTag(const SRLScopeTagRef& tag);
  std::shared_ptr<SRLScopeLifecycleDelegate> scopeLifecycleDelegate() const;
  void setScopeLifecycleDelegate(
      std::weak_ptr<SRLScopeLifecycleDelegate> delegate);
  const std::shared_ptr<SRLMemoizingScope>& configScope() const {
    return config_scope_;
  }

  // --- Identifying APIs
  // ---------------------------------------------------------
  const SRLAPIRegistrationData* apiIdentifierForProtocol(
      const platform::Protocol* protocol) ABSL_EXCLUSIVE_LOCKS_REQUIRED(lock_);
  const SRLAPIRegistrationData* apiIdentifierFromString(
      const std::optional<std::string>& identifier);

  // --- Test hooks for drivers in another process
  // --------------------------------
  SRLInstance remoteInternalService(
      const std::string& identifier,
      const std::shared_ptr<const SRLScopeTagSetCodableWrapper>& tags);
  SRLInstance remoteInternalOptionalService(
      const std::string& identifier,
      const std::shared_ptr<const SRLScopeTagSetCodableWrapper>& tags);
  std::optional<std::vector<SRLInstance>> remoteInternalMultiBoundService(
      const std::string& identifier,
      const std::shared_ptr<const SRLScopeTagSetCodableWrapper>& tags);
  bool remoteInternalHasImplementationForService(const std::string& identifier);

  // --- Other
  // ----------------------------------------------------------------------
  SRLUnfairLock& lock() ABSL_LOCK_RETURNED(lock_) { return lock_; }
  // A new registry with copies of the bindings, modules and state (no scopes,
  // configurations or delegate).
  std::shared_ptr<SRLRegistry> mutableCopy();
  absl::string_view class_name() const override { return kClassName; }
  std::string description() const override;

  SRLRegistry();

 private:
  // What the registry owns; destroyed on the main queue when the registry goes
  // on another thread.
  struct Ivars {
    std::unordered_map<const SRLAPIRegistrationData*,
                       std::shared_ptr<const SRLImplementation>>
        singleBindings;
    std::unordered_map<const SRLAPIRegistrationData*,
                       std::vector<std::shared_ptr<const SRLImplementation>>>
        multiBindings;
    std::unordered_map<SRLScopeTagSet, std::shared_ptr<SRLMemoizingScope>,
                       SRLScopeTagSetHasher, SRLScopeTagSetEqual>
        scopes;
    std::vector<const SRLBindingsRegistrationData*> modules;
  };

  void ReportMissingRegistration(const SRLAPIRegistrationData* api)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(lock_);

  mutable SRLUnfairLock lock_;
  std::unique_ptr<Ivars> ivars_ ABSL_GUARDED_BY(lock_);
  // Written only while modules are registered and in copies, before lookups.
  SRLConfigurationProviderMap config_providers_;
  std::atomic<uint8_t> state_{SRLRegistrationStateNone};
  const std::shared_ptr<SRLMemoizingScope> config_scope_;
  mutable absl::Mutex delegate_mu_;
  std::weak_ptr<SRLScopeLifecycleDelegate> delegate_
      ABSL_GUARDED_BY(delegate_mu_);
};

// The shared registry, for generated injector functions.
std::shared_ptr<SRLRegistry> SRLRegistrySharedInstanceForProviders();
// Answers yes; class initialisation asks first and goes on either way.
bool SRLShouldAssertMainThreadInit();

// The help links of the two messages that carry one.
inline constexpr char SRLDuplicateModulesHelpLink[] =
    "iPhone/Shared/ServiceRegistry/SRLRegistry.h (internalRegisterBindings)";
inline constexpr char SRLNilInstanceHelpLink[] =
    "iPhone/Shared/ServiceRegistry/SRLRegistry.h (internalService)";

#endif  // IPHONE_SHARED_SERVICEREGISTRY_SRLREGISTRY_H_
