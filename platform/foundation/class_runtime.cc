/*
 * Keeps one process-wide registry of classes and protocols keyed by name, under a single mutex,
 * and answers hierarchy questions by resolving names at each step. Superclass and protocol links
 * are stored as strings and looked up through ClassFromString and ProtocolFromString every time. A
 * link to a name registered later therefore starts resolving once that name is registered. Each
 * lookup takes and releases the lock on its own, so the walks hold no lock while they call back
 * into the registry. Every walk is capped at kMaxDepth steps.
 */
#include "platform/foundation/class_runtime.h"

#include <map>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"

namespace platform {
namespace {

struct Runtime {
  base::Mutex mu;
  // std::less<> lets find take a string_view without building a std::string. Entries are never
  // removed, so the pointers handed out stay valid for the process.
  std::map<std::string, std::unique_ptr<Class>, std::less<>> classes
      ABSL_GUARDED_BY(mu);
  std::map<std::string, std::unique_ptr<Protocol>, std::less<>> protocols
      ABSL_GUARDED_BY(mu);
};

Runtime& TheRuntime() {
  static auto* runtime = new Runtime;
  return *runtime;
}

// Bounds the walks, so that a cycle of registered names ends.
constexpr int kMaxDepth = 64;

bool ProtocolConforms(const Protocol* protocol, const Protocol* other,
                      int depth);

}  // namespace

const Class* Class::superclass() const {
  // An empty superclass name marks a root class.
  return superclass_.empty() ? nullptr : ClassFromString(superclass_);
}

bool Class::isSubclassOfClass(const Class* other) const {
  if (other == nullptr) return false;
  const Class* c = this;
  // A cycle of superclass names stops after kMaxDepth classes and answers false.
  for (int depth = 0; c != nullptr && depth < kMaxDepth; ++depth) {
    // A class counts as its own subclass.
    if (c == other) return true;
    c = c->superclass();
  }
  return false;
}

bool Class::conformsToProtocol(const Protocol* protocol) const {
  if (protocol == nullptr) return false;
  const Class* c = this;
  for (int depth = 0; c != nullptr && depth < kMaxDepth; ++depth) {
    // Declared names that are not registered yet are skipped, not treated as failures.
    for (const std::string& name : c->protocols_) {
      const Protocol* declared = ProtocolFromString(name);
      // The protocol depth restarts at 0 for each declared protocol, so the bound applies per
      // starting protocol, not to the whole search.
      if (declared != nullptr && ProtocolConforms(declared, protocol, 0))
        return true;
    }
    c = c->superclass();
  }
  return false;
}

bool Protocol::conformsToProtocol(const Protocol* other) const {
  return other != nullptr && ProtocolConforms(this, other, 0);
}

namespace {

bool ProtocolConforms(const Protocol* protocol, const Protocol* other,
                      int depth) {
  // Identity is by address, since each name has exactly one Protocol object.
  if (protocol == other) return true;
  // The depth cap is checked after the identity test, so a match at the last permitted level still
  // counts.
  if (depth >= kMaxDepth) return false;
  for (const std::string& name : protocol->adopted()) {
    const Protocol* adopted = ProtocolFromString(name);
    if (adopted != nullptr && ProtocolConforms(adopted, other, depth + 1))
      return true;
  }
  return false;
}

}  // namespace

const Class* RegisterClass(std::string name, std::string superclass,
                           std::vector<std::string> protocols) {
  Runtime& runtime = TheRuntime();
  base::MutexLock lock(runtime.mu);
  auto it = runtime.classes.find(name);
  // The first registration wins, and the superclass and protocols of a later one are discarded.
  if (it != runtime.classes.end()) return it->second.get();
  // `name` is copied into the Class here, before it is moved into the map key below; swapping
  // these steps would leave the Class with an empty name.
  auto made = std::make_unique<Class>(name, std::move(superclass),
                                      std::move(protocols));
  return runtime.classes.emplace(std::move(name), std::move(made))
      .first->second.get();
}

const Protocol* RegisterProtocol(std::string name,
                                 std::vector<std::string> adopted) {
  Runtime& runtime = TheRuntime();
  base::MutexLock lock(runtime.mu);
  auto it = runtime.protocols.find(name);
  if (it != runtime.protocols.end()) return it->second.get();
  auto made = std::make_unique<Protocol>(name, std::move(adopted));
  return runtime.protocols.emplace(std::move(name), std::move(made))
      .first->second.get();
}

const Class* ClassFromString(absl::string_view name) {
  Runtime& runtime = TheRuntime();
  base::MutexLock lock(runtime.mu);
  auto it = runtime.classes.find(name);
  return it != runtime.classes.end() ? it->second.get() : nullptr;
}

const Protocol* ProtocolFromString(absl::string_view name) {
  Runtime& runtime = TheRuntime();
  base::MutexLock lock(runtime.mu);
  auto it = runtime.protocols.find(name);
  return it != runtime.protocols.end() ? it->second.get() : nullptr;
}

const Class* ClassOf(const Object& object) {
  // An object whose class_name() is not registered gets null.
  return ClassFromString(object.class_name());
}

}  // namespace platform
