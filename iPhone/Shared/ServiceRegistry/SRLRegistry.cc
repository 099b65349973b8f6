/*
 * Implements the process-wide service registry. On first use it gathers bindings modules from
 * class methods named with the srl_bindings prefix, records them once, and then binds services
 * lazily on first request. A lookup binary-searches each module's sorted entries for the API and
 * turns each implementation record into an SRLImplementation with a factory block. That
 * implementation is stored in singleBindings or multiBindings under lock_. Resolution takes the
 * implementation under lock_ and runs its factory block after releasing it. Scoped lifetimes
 * memoise through the shared registry's per-tag-set SRLMemoizingScope. Scopes can be removed by
 * tag, and an optional delegate is told which instances they held.
 */
#include "iPhone/Shared/ServiceRegistry/SRLRegistry.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "absl/base/thread_annotations.h"
#include "absl/strings/str_cat.h"
#include "base/synchronization/mutex.h"
#include "iPhone/Shared/ServiceRegistry/SRLBindingsModule.h"
#include "iPhone/Shared/ServiceRegistry/SRLFaultReport.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/once.h"
#include "platform/foundation/format.h"

namespace {

// A format that takes the API identifier. It is reported when a service is asked for before
// registration has finished.
constexpr char kNotRegistered[] =
    "A service injector was called prior to service bindings being "
    "registered.\n\nService: %s";

// The registration is made on the first call only, because function-local statics are initialised
// once even across threads.
const platform::Class* RegistryClass() {
  static const platform::ClassRegistration registration("SRLRegistry");
  return registration.registered;
}

struct ClassState {
  base::Mutex mu;
  // gSRLRegistrySharedInstance
  std::shared_ptr<SRLRegistry> shared ABSL_GUARDED_BY(mu);
};

// Allocated once and never deleted, so the shared slot stays usable even during static destruction
// at exit.
ClassState& TheClass() {
  static auto* state = new ClassState;
  return *state;
}

// Orders identifiers by length, then by their bytes (unsigned).
int CompareIdentifiers(const SRLAPIRegistrationData& a,
                       const SRLAPIRegistrationData& b) {
  // Length decides first. For example, "zz" (length 2) sorts before "aaa" (length 3); bytes are
  // only compared when lengths are equal, and memcmp compares them as unsigned.
  if (a.identifierLength != b.identifierLength)
    return a.identifierLength < b.identifierLength ? -1 : 1;
  return std::memcmp(a.identifier, b.identifier, a.identifierLength);
}

// Uses the stored identifierLength rather than strlen, so a match needs the record's length field
// to agree with its text.
bool SameIdentifier(const SRLAPIRegistrationData& api, absl::string_view text) {
  return api.identifierLength == text.size() &&
         std::memcmp(api.identifier, text.data(), text.size()) == 0;
}

// True when the main dispatch queue is current, or when the kernel thread id equals the process
// id, which holds for a process's first thread on Linux.
bool OnMainThread() {
  return platform::Queue::Main()->IsCurrent() ||
         static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

}  // namespace

// The generated code keeps these helpers through pointers to them.
extern const void* const gSRLScopeTagSetTagForIndexShouldAlwaysBeAvailable;
// Stores the helper's address in an exported constant.
const void* const gSRLScopeTagSetTagForIndexShouldAlwaysBeAvailable =
    reinterpret_cast<const void*>(&SRLScopeTagSetTagForIndex);

// --- Class level -----------------------------------------------------------

std::vector<std::pair<std::string, SRLRegistry::ClassMethod>>
SRLRegistry::classMethods() {
  // Each method record in the linker section between the start and stop symbols becomes one
  // name/function pair, in section order.
  std::vector<std::pair<std::string, ClassMethod>> methods;
  // Without any module in the program the section is absent and both bounds
  // are null.
  for (const SRLClassMethod* method = __start_srl_class_methods;
       method != nullptr && method < __stop_srl_class_methods; ++method) {
    methods.emplace_back(method->name, method->function);
  }
  return methods;
}

static std::shared_ptr<SRLRegistry> SharedSlot() {
  ClassState& state = TheClass();
  base::MutexLock lock(state.mu);
  // Creates the shared registry lazily under the class mutex, so concurrent first calls all get
  // the same instance.
  if (state.shared == nullptr) state.shared = SRLRegistry::initPrivate();
  return state.shared;
}

void SRLRegistry::load() {
  static platform::Once once;
  // platform::Once makes the module scan and registration run at most once per process, even if
  // several threads call sharedInstance at the same time.
  once.Run([] { initialize(RegistryClass(), classMethods()); });
}

void SRLRegistry::initialize(
    const platform::Class* receiver,
    const std::vector<std::pair<std::string, ClassMethod>>& methods) {
  // Only the SRLRegistry class itself triggers registration; any other receiver returns without
  // doing anything.
  if (receiver != RegistryClass()) return;
  SRLShouldAssertMainThreadInit();
  std::vector<const SRLBindingsRegistrationData*> modules;
  for (const auto& [name, method] : methods) {
    // The name must start with "srl_bindings" and be longer than those 12 characters, so the bare
    // prefix is skipped. Each matching method returns one module record, and modules keep the
    // order of the methods.
    if (name.size() > 12 && name.rfind("srl_bindings", 0) == 0)
      modules.push_back(method());
  }
  // Registers into whichever registry is shared at that moment, creating it if the slot is empty.
  SharedSlot()->internalRegisterBindings(modules);
}

bool SRLShouldAssertMainThreadInit() { return true; }

std::shared_ptr<SRLRegistry> SRLRegistry::sharedInstance() {
  // After the first call, load does nothing, so a registry created later through an emptied slot
  // gets no modules.
  load();  // the first use of the class initialises it
  return SharedSlot();
}

std::shared_ptr<SRLRegistry> SRLRegistry::setSharedInstance(
    std::shared_ptr<SRLRegistry> registry) {
  ClassState& state = TheClass();
  base::MutexLock lock(state.mu);
  // The swap hands back the previous registry. Passing null empties the slot, and the next
  // SharedSlot call makes a fresh registry that has never registered modules.
  std::swap(state.shared, registry);
  return registry;
}

std::shared_ptr<SRLRegistry> SRLRegistrySharedInstanceForProviders() {
  return SRLRegistry::sharedInstance();
}

bool SRLRegistry::multipleBindingsModulesAllowed() {
  // The local static is computed on the first call in the process and reused by every later call
  // on any instance. With no modules, the result is true.
  static const bool allowed = [this] {
    for (const SRLBindingsRegistrationData* module : modules()) {
      if (module->allowsMultipleModules == 0) return false;
    }
    return true;
  }();
  return allowed;
}

std::shared_ptr<SRLRegistry> SRLRegistry::initPrivate() {
  return std::make_shared<SRLRegistry>();
}

// Each registry gets its own configuration scope, which is kept apart from the tag-set scopes held
// in ivars_.
SRLRegistry::SRLRegistry()
    : ivars_(std::make_unique<Ivars>()),
      config_scope_(std::make_shared<SRLMemoizingScope>()) {}

SRLRegistry::~SRLRegistry() {
  std::unique_ptr<Ivars> ivars;
  {
    SRLUnfairLockGuard guard(lock_);
    // The ivars are taken out under lock_ so their destruction happens outside the lock.
    ivars = std::move(ivars_);
  }
  // The instances of the scopes may need the main thread to go.
  if (ivars == nullptr || OnMainThread()) return;
  // Ownership moves into the block, so the scopes and their instances are destroyed on the main
  // queue once it runs.
  std::shared_ptr<Ivars> owned(std::move(ivars));
  platform::Queue::Main()->Async(
      [owned = std::move(owned)]() mutable { owned.reset(); });
}

// --- Registration ------------------------------------------------------------

void SRLRegistry::internalRegisterBindings(
    const std::vector<const SRLBindingsRegistrationData*>& modules) {
  uint8_t expected = SRLRegistrationStateNone;
  // Only the first call finds state None and moves it to Registering. Any later call reports a
  // fault and stops the process.
  if (!state_.compare_exchange_strong(expected,
                                      SRLRegistrationStateRegistering)) {
    SRL_REPORT_FAULT(
        "Trying to register bindings module data twice. This is likely caused "
        "by loading multiple bindings modules in the same app or test. See %s "
        "for more information.",
        SRLDuplicateModulesHelpLink);
    std::abort();
  }
  for (const SRLBindingsRegistrationData* module : modules) {
    if (module->configurationProviders != nullptr) {
      // emplace does not overwrite, so for a record found in several modules the provider from the
      // earliest module is kept.
      for (auto& [record, provider] : module->configurationProviders())
        config_providers_.emplace(record, std::move(provider));  // first wins
    }
    if (module->symbolRenamingFunction != nullptr)
      gSRLSymbolRenamingMap.store(module->symbolRenamingFunction());
  }
  {
    SRLUnfairLockGuard guard(lock_);
    // Modules are published under lock_ before the state becomes Registered. Until then, lazy
    // lookups find nothing to bind.
    ivars_->modules = modules;
  }
  state_.store(SRLRegistrationStateRegistered);
}

std::vector<const SRLBindingsRegistrationData*> SRLRegistry::modules() const {
  SRLUnfairLockGuard guard(lock_);
  return ivars_->modules;
}

std::vector<const SRLBindingRegistrationData*>
SRLRegistry::registrationDatasForAPI(const SRLAPIRegistrationData* api) const {
  std::vector<const SRLBindingRegistrationData*> found;
  // Reads ivars_ without locking; every shown caller already holds lock_.
  for (const SRLBindingsRegistrationData* module : ivars_->modules) {
    const SRLBindingRegistrationData* end = module->entriesEnd;
    // lower_bound depends on each module's entries being sorted in CompareIdentifiers order.
    // Matching is by identifier content, so the same API record found in different modules still
    // matches. Each module contributes at most one entry.
    const SRLBindingRegistrationData* hit =
        std::lower_bound(module->entriesBegin, end, api,
                         [](const SRLBindingRegistrationData& entry,
                            const SRLAPIRegistrationData* wanted) {
                           return CompareIdentifiers(*entry.api, *wanted) < 0;
                         });
    if (hit != end && CompareIdentifiers(*hit->api, *api) == 0)
      found.push_back(hit);
  }
  return found;
}

bool SRLRegistry::lazilyRegisterBindingsForAPI(
    const SRLAPIRegistrationData* api) {
  const std::vector<const SRLBindingRegistrationData*> entries =
      registrationDatasForAPI(api);
  for (const SRLBindingRegistrationData* entry : entries)
    registerBindings(entry);
  // Returns true when any module has an entry, even one that binds no implementation.
  return !entries.empty();
}

void SRLRegistry::registerBindings(const SRLBindingRegistrationData* entry) {
  lock_.AssertOwner();
  const SRLAPIRegistrationData* api = entry->api;
  // An empty list still leaves an entry (an empty multi-binding set, or a null single binding), so
  // later lookups find it and skip the module search.
  if (entry->implementations == nullptr ||
      entry->implementations[0] == nullptr) {
    if (api->multiBound) {
      ivars_->multiBindings.try_emplace(api);
    } else {
      ivars_->singleBindings.insert_or_assign(api, nullptr);
    }
    return;
  }
  for (const SRLImplementationRegistrationData* const* it =
           entry->implementations;
       *it != nullptr; ++it) {
    const SRLImplementationRegistrationData* record = *it;
    std::shared_ptr<const SRLImplementationConfiguration> configuration;
    // If the configuration key cannot be made, the configuration init reports a fault and returns
    // null, and the implementation is stored without a configuration.
    if (record->hasConfiguration) {
      configuration =
          SRLImplementationConfiguration::initWithConfigurationInstanceType(
              SRLImplementationRegistrationDataConfigInstanceType(record),
              record->configurationRequired);
    }
    internalRegisterServiceAPI(
        api, std::make_shared<const SRLImplementation>(
                 absl::string_view(record->identifier,
                                   record->identifier != nullptr
                                       ? std::strlen(record->identifier)
                                       : 0),
                 SRLImplementationRegistrationDataInstanceType(record),
                 record->lifetime, record->scope,
                 scopedBlockForFactory(record->factory, record, api->scope,
                                       record->scope, record->lifetime),
                 std::move(configuration)));
  }
}

void SRLRegistry::internalRegisterServiceAPI(
    const SRLAPIRegistrationData* api,
    std::shared_ptr<const SRLImplementation> implementation) {
  if (api == nullptr) {
    SRL_REPORT_FAULT("apiData cannot be nil!");
    return;
  }
  if (implementation == nullptr) {
    SRL_REPORT_FAULT("implMetadata cannot be nil!");
    return;
  }
  // Only class keys are checked against the API's key. Protocol, class-protocol and null
  // implementation keys skip this conformance check.
  if (const auto* class_key = dynamic_cast<const SRLClassType*>(
          implementation->instanceType().get())) {
    const SRLInstanceTypeRef api_key = SRLAPIRegistrationDataInstanceType(api);
    if (api_key == nullptr ||
        !api_key->doesRepresentSupertypeOfClass(class_key->concreteClass())) {
      SRL_REPORT_FAULT("Implementation %@ should conform to %@",
                       implementation->instanceType(), api_key);
      return;
    }
  }
  // The implementation's scope bits must be a subset of the API's. For example, API 0b011 with
  // implementation 0b001 gives 0b001 and passes; implementation 0b100 gives 0 and is rejected.
  if ((api->scope & implementation->scopeType()) !=
      implementation->scopeType()) {
    SRL_REPORT_FAULT(
        "Cannot bind a implementation to APIs that require a superset of "
        "scopes:\nImplementation: %@,\nService API: %s",
        implementation, api->identifier);
    return;
  }
  if (api->multiBound) {
    internalRegisterImplementationForMultiboundAPI(std::move(implementation),
                                                   api);
  } else {
    internalRegisterImplementation(std::move(implementation), api, false);
  }
}

void SRLRegistry::internalRegisterImplementation(
    std::shared_ptr<const SRLImplementation> implementation,
    const SRLAPIRegistrationData* api, bool allowOverridingExistingBinding) {
  if (api->multiBound) {
    SRL_REPORT_FAULT("Incorrect binding type for %s", api->identifier);
    return;
  }
  auto it = ivars_->singleBindings.find(api);
  // A null existing entry, left by an empty binding list, can be replaced without a fault.
  if (it != ivars_->singleBindings.end() && it->second != nullptr &&
      !allowOverridingExistingBinding) {
    SRL_REPORT_FAULT(
        "Service API is already registered\nService API: %s\nExisting binding "
        "implementation: %@\nNew binding implementation: %@",
        api->identifier, it->second, implementation);
    return;
  }
  ivars_->singleBindings.insert_or_assign(api, std::move(implementation));
}

void SRLRegistry::internalRegisterImplementationForMultiboundAPI(
    std::shared_ptr<const SRLImplementation> implementation,
    const SRLAPIRegistrationData* api) {
  if (!api->multiBound) {
    SRL_REPORT_FAULT("Incorrect binding type for %s", api->identifier);
    return;
  }
  // operator[] creates an empty set the first time.
  auto& set = ivars_->multiBindings[api];
  for (const auto& member : set) {
    // The linear scan uses platform equality, so an implementation equal to one already present is
    // dropped quietly.
    if (platform::ObjectsEqual(member.get(), implementation.get())) return;
  }
  set.push_back(std::move(implementation));
}

SRLFactoryBlock SRLRegistry::scopedBlockForFactory(
    SRLFactoryFunction factory,
    const SRLImplementationRegistrationData* implementation,
    SRLScopeType apiScope, SRLScopeType implScope, uint64_t lifetime) {
  if (lifetime == SRLLifetimeTransient) {
    // Transient: there is no memoising, and every call makes a new instance from the masked tags.
    return [factory, apiScope, implScope](const SRLScopeTagSet& tags) {
      return factory(
          SRLScopeTagSetMaskingWithScopes(tags, apiScope, implScope));
    };
  }
  return [factory, implementation, apiScope,
          implScope](const SRLScopeTagSet& tags) {
    // The tags are masked with the API and implementation scopes before use, so the memo scope and
    // the factory both see only the narrowed tags.
    const SRLScopeTagSet masked =
        SRLScopeTagSetMaskingWithScopes(tags, apiScope, implScope);
    // Scoped instances live in the shared registry's scopes, whichever
    // registry resolved them.
    return sharedInstance()->scopeWithTags(masked)->instanceForIdentifier(
        implementation, [&] { return factory(masked); });
  };
}

// --- Resolution
// ----------------------------------------------------------------

std::shared_ptr<const SRLImplementation>
SRLRegistry::implementationForSingleBoundService(
    const SRLAPIRegistrationData* api) {
  lock_.AssertOwner();
  if (api == nullptr) {
    SRL_REPORT_FAULT("|apiIdentifier| cannot be nil!");
    return nullptr;
  }
  auto it = ivars_->singleBindings.find(api);
  // A cached entry is returned without searching again, even when it is null.
  if (it != ivars_->singleBindings.end()) return it->second;
  // On a miss, binds every module entry for the API and then looks again; the API may still be
  // absent.
  lazilyRegisterBindingsForAPI(api);
  it = ivars_->singleBindings.find(api);
  return it != ivars_->singleBindings.end() ? it->second : nullptr;
}

// Kept separate so each resolution path reports the not-yet-registered case with the same message.
void SRLRegistry::ReportMissingRegistration(const SRLAPIRegistrationData* api) {
  SRL_REPORT_FAULT(kNotRegistered, api->identifier);
}

SRLInstance SRLRegistry::internalService(const SRLAPIRegistrationData* api,
                                         const SRLScopeTagSet& tags) {
  if (api == nullptr) {
    SRL_REPORT_FAULT("|apiIdentifier| cannot be nil!");
    return nullptr;
  }
  std::shared_ptr<const SRLImplementation> implementation;
  {
    SRLUnfairLockGuard guard(lock_);
    implementation = implementationForSingleBoundService(api);
    if (implementation == nullptr) {
      // After registration, a missing binding is reported as such. In any earlier state, the
      // report is that registration has not happened yet.
      if (state_ == SRLRegistrationStateRegistered) {
        SRL_REPORT_FAULT(
            "No binding was found for required, single-bound service: %s",
            api->identifier);
      } else {
        ReportMissingRegistration(api);
      }
      return nullptr;
    }
  }
  // The factory runs after lock_ is released. Scoped factory blocks call scopeWithTags, which
  // takes lock_.
  SRLInstance instance = implementation->factoryBlock()(tags);
  if (instance == nullptr) {
    SRL_REPORT_FAULT(
        "Implementation of %@, bound to required service %s, returned "
        "nil.\nImplementation metadata: %@\nSee %s for more information.",
        implementation->instanceType(), api->identifier, implementation,
        SRLNilInstanceHelpLink);
  }
  return instance;
}

SRLInstance SRLRegistry::internalOptionalService(
    const SRLAPIRegistrationData* api, const SRLScopeTagSet& tags) {
  if (api == nullptr) {
    SRL_REPORT_FAULT("|apiIdentifier| cannot be nil!");
    return nullptr;
  }
  std::shared_ptr<const SRLImplementation> implementation;
  {
    SRLUnfairLockGuard guard(lock_);
    implementation = implementationForSingleBoundService(api);
    if (implementation == nullptr) {
      // For an optional service, absence is only reported while registration is in progress; in
      // any other state, null is returned quietly.
      if (state_ == SRLRegistrationStateRegistering)
        ReportMissingRegistration(api);
      return nullptr;
    }
  }
  return implementation->factoryBlock()(tags);
}

std::optional<std::vector<SRLInstance>> SRLRegistry::internalMultiBoundService(
    const SRLAPIRegistrationData* api, const SRLScopeTagSet& tags) {
  if (api == nullptr) {
    SRL_REPORT_FAULT("|apiIdentifier| cannot be nil!");
    return std::nullopt;
  }
  std::vector<std::shared_ptr<const SRLImplementation>> implementations;
  {
    SRLUnfairLockGuard guard(lock_);
    auto it = ivars_->multiBindings.find(api);
    // Lazy registration only runs when the API has no multi-binding entry yet.
    if (it == ivars_->multiBindings.end()) {
      lazilyRegisterBindingsForAPI(api);
      it = ivars_->multiBindings.find(api);
    }
    if (it != ivars_->multiBindings.end()) {
      // The implementation list is copied, so the loop below runs unlocked and is unaffected by
      // later registrations.
      implementations = it->second;
    } else if (state_ == SRLRegistrationStateRegistering) {
      ReportMissingRegistration(api);
      return std::nullopt;
    }
  }
  std::vector<SRLInstance> instances;
  instances.reserve(implementations.size());
  for (const auto& implementation : implementations) {
    SRLInstance instance = implementation->factoryBlock()(tags);
    if (instance == nullptr) {
      SRL_REPORT_FAULT(
          "Implementation of %@, bound to multi-bound service %s, returned "
          "nil.\nImplementation metadata: %@\nSee %s for more information.",
          implementation->instanceType(), api->identifier, implementation,
          SRLNilInstanceHelpLink);
      // Null instances are dropped, so the result can be shorter than the list of implementations.
      continue;
    }
    instances.push_back(std::move(instance));
  }
  return instances;
}

bool SRLRegistry::internalHasImplementationForService(
    const SRLAPIRegistrationData* api) {
  if (api == nullptr) {
    SRL_REPORT_FAULT("|apiIdentifier| cannot be nil!");
    return false;
  }
  SRLUnfairLockGuard guard(lock_);
  auto it = ivars_->singleBindings.find(api);
  // A cached entry answers at once, and a null entry means no single binding.
  if (it != ivars_->singleBindings.end()) return it->second != nullptr;
  // False when no module has an entry for the API.
  if (!lazilyRegisterBindingsForAPI(api)) return false;
  // Leaves an entry, null when nothing single-bound was made.
  return ivars_->singleBindings[api] != nullptr;
}

SRLInstance SRLRegistry::internalImplementationConfigForIdentifier(
    const SRLImplementationRegistrationData* implementation) {
  auto it = config_providers_.find(implementation);
  // A record with no provider gets null, without a fault.
  if (it == config_providers_.end()) return nullptr;
  const SRLConfigurationProvider& provider = it->second;
  // Memoised per record in this registry's own configuration scope. A mutableCopy gets a new
  // scope, so it makes its own configuration instances.
  return config_scope_->instanceForIdentifier(implementation,
                                              [&] { return provider(); });
}

// --- Scopes
// -----------------------------------------------------------------------

std::shared_ptr<SRLMemoizingScope> SRLRegistry::scopeWithTags(
    const SRLScopeTagSet& tags) {
  SRLUnfairLockGuard guard(lock_);
  // operator[] makes a slot for a tag set the first time it is seen, so each distinct tag set has
  // exactly one scope.
  std::shared_ptr<SRLMemoizingScope>& scope = ivars_->scopes[tags];
  if (scope == nullptr) scope = std::make_shared<SRLMemoizingScope>();
  return scope;
}

void SRLRegistry::removeScopesWithTag(const SRLScopeTagRef& tag) {
  if (tag == nullptr) {
    SRL_REPORT_FAULT("tag cannot be nil!");
    return;
  }
  // Decided before taking the lock. Instances are only gathered if a delegate existed at that
  // moment.
  const bool tell = scopeLifecycleDelegate() != nullptr;
  // Weak references let the delegate see only the instances still alive after the removed scopes
  // drop their hold on them.
  std::vector<std::weak_ptr<platform::Object>> instances;
  std::vector<std::shared_ptr<SRLMemoizingScope>> removed;
  {
    SRLUnfairLockGuard guard(lock_);
    auto& scopes = ivars_->scopes;
    for (auto it = scopes.begin(); it != scopes.end();) {
      // Any scope whose tag set contains the tag is removed, not just the scope for that single
      // tag.
      if (!SRLScopeTagSetContainsTag(it->first, tag.get())) {
        ++it;
        continue;
      }
      if (tell) {
        for (const SRLInstance& instance : it->second->instances())
          instances.push_back(instance);
      }
      removed.push_back(std::move(it->second));
      it = scopes.erase(it);
    }
  }
  // The scopes and their hold on the instances go outside the lock.
  removed.clear();
  // The delegate is fetched again here, so it can differ from the one checked before the lock.
  if (auto delegate = scopeLifecycleDelegate())
    delegate->didRemoveScopesWithTag(tag, instances);
}

std::shared_ptr<SRLScopeLifecycleDelegate> SRLRegistry::scopeLifecycleDelegate()
    const {
  absl::MutexLock lock(&delegate_mu_);
  // Gives null once the delegate has been destroyed.
  return delegate_.lock();
}

void SRLRegistry::setScopeLifecycleDelegate(
    std::weak_ptr<SRLScopeLifecycleDelegate> delegate) {
  absl::MutexLock lock(&delegate_mu_);
  delegate_ = std::move(delegate);
}

// --- Identifying APIs
// ------------------------------------------------------------

const SRLAPIRegistrationData* SRLRegistry::apiIdentifierForProtocol(
    const platform::Protocol* protocol) {
  // The caller must hold lock_. Only APIs named by a protocol alone match, and the first match in
  // module and entry order wins.
  lock_.AssertOwner();
  if (protocol == nullptr) return nullptr;
  for (const SRLBindingsRegistrationData* module : ivars_->modules) {
    for (const SRLBindingRegistrationData* entry = module->entriesBegin;
         entry != module->entriesEnd; ++entry) {
      const SRLAPIRegistrationData* api = entry->api;
      if (api->kind == SRLInstanceTypeKindNames &&
          api->instanceType.className == nullptr &&
          api->instanceType.protocolName != nullptr &&
          absl::string_view(api->instanceType.protocolName) == protocol->name())
        return api;
    }
  }
  return nullptr;
}

const SRLAPIRegistrationData* SRLRegistry::apiIdentifierFromString(
    const std::optional<std::string>& identifier) {
  // A missing string is a fault; an empty one is searched for like any other.
  if (!identifier.has_value()) {
    SRL_REPORT_FAULT("apiIdentifierString must not be nil");
    return nullptr;
  }
  SRLUnfairLockGuard guard(lock_);
  for (const SRLBindingsRegistrationData* module : ivars_->modules) {
    for (const SRLBindingRegistrationData* entry = module->entriesBegin;
         entry != module->entriesEnd; ++entry) {
      // A linear scan of every entry rather than the sorted search, returning the first API whose
      // identifier bytes and length match.
      if (SameIdentifier(*entry->api, *identifier)) return entry->api;
    }
  }
  return nullptr;
}

// --- Test hooks
// --------------------------------------------------------------------

SRLInstance SRLRegistry::remoteInternalService(
    const std::string& identifier,
    const std::shared_ptr<const SRLScopeTagSetCodableWrapper>& tags) {
  if (tags == nullptr) {
    SRL_REPORT_FAULT("Missing tag set for service:\n%@.", identifier);
    return nullptr;
  }
  const SRLAPIRegistrationData* api = apiIdentifierFromString(identifier);
  if (api == nullptr) {
    SRL_REPORT_FAULT("Unknown API %@", identifier);
    return nullptr;
  }
  // The wrapper's tags are rebuilt into a tag set before normal resolution.
  return internalService(api, SRLScopeTagSetCreateWithTags(tags->tags()));
}

SRLInstance SRLRegistry::remoteInternalOptionalService(
    const std::string& identifier,
    const std::shared_ptr<const SRLScopeTagSetCodableWrapper>& tags) {
  if (tags == nullptr) {
    SRL_REPORT_FAULT("Missing tag set for service:\n%@.", identifier);
    return nullptr;
  }
  const SRLAPIRegistrationData* api = apiIdentifierFromString(identifier);
  // Unlike the required variant, an unknown API gives null without a fault.
  if (api == nullptr) return nullptr;
  return internalOptionalService(api,
                                 SRLScopeTagSetCreateWithTags(tags->tags()));
}

std::optional<std::vector<SRLInstance>>
SRLRegistry::remoteInternalMultiBoundService(
    const std::string& identifier,
    const std::shared_ptr<const SRLScopeTagSetCodableWrapper>& tags) {
  if (tags == nullptr) {
    SRL_REPORT_FAULT("Missing tag set for service:\n%@.", identifier);
    return std::nullopt;
  }
  const SRLAPIRegistrationData* api = apiIdentifierFromString(identifier);
  // An unknown API gives an empty vector, not nullopt.
  if (api == nullptr) return std::vector<SRLInstance>();
  return internalMultiBoundService(api,
                                   SRLScopeTagSetCreateWithTags(tags->tags()));
}

bool SRLRegistry::remoteInternalHasImplementationForService(
    const std::string& identifier) {
  const SRLAPIRegistrationData* api = apiIdentifierFromString(identifier);
  if (api == nullptr) {
    SRL_REPORT_FAULT("Unknown API %@", identifier);
    return false;
  }
  return internalHasImplementationForService(api);
}

// --- Other
// ---------------------------------------------------------------------------

std::shared_ptr<SRLRegistry> SRLRegistry::mutableCopy() {
  std::shared_ptr<SRLRegistry> copy = initPrivate();
  SRLUnfairLockGuard guard(lock_);
  SRLUnfairLockGuard copy_guard(copy->lock_);
  // Copies the maps only, so both registries share the same SRLImplementation objects. Scopes, the
  // delegate and the configuration scope are not copied.
  copy->ivars_->singleBindings = ivars_->singleBindings;
  copy->ivars_->multiBindings =
      ivars_->multiBindings;  // new sets, same members
  copy->ivars_->modules = ivars_->modules;
  copy->config_providers_ = config_providers_;
  // The state is copied, so a copy of a registered registry reports as registered without
  // registering again.
  copy->state_.store(state_.load());
  return copy;
}

std::string SRLRegistry::description() const {
  std::string single = "{";
  std::string multi = "{";
  {
    // The maps are read under lock_, and the final formatting runs after it is released.
    SRLUnfairLockGuard guard(lock_);
    for (const auto& [api, implementation] : ivars_->singleBindings) {
      absl::StrAppend(
          &single, "\n    ", api->identifier, " = ",
          implementation != nullptr ? implementation->description() : "(null)",
          ";");
    }
    for (const auto& [api, set] : ivars_->multiBindings) {
      absl::StrAppend(&multi, "\n    ", api->identifier, " = (");
      for (size_t i = 0; i < set.size(); ++i)
        absl::StrAppend(&multi, i == 0 ? "" : ", ", set[i]->description());
      multi.append(");");
    }
  }
  single.append("\n}");
  multi.append("\n}");
  return platform::StringWithFormat(
      "<%@: %p>\nSingle bindings:\n%@\nMulti bindings:\n%@",
      std::string(kClassName), static_cast<const void*>(this), single, multi);
}
