// The registry of error spaces.
//
// Spaces normally register during static initialisation, in an order nobody
// controls, so everything here is constant initialised or created on first use.
// Registrations made before the first search only keep their getter (the space
// object may not be usable yet); the first search builds the static map from
// them, publishes it, and from then on reads it without a lock. Later
// registrations go to a dynamic map read under the shared lock.

#include "util/task/error_space.h"

#include <atomic>
#include <string>
#include <vector>

#include "absl/base/attributes.h"
#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "util/task/generic_error_space.h"

namespace util {
namespace {

using SpaceMap = absl::flat_hash_map<std::string, const ErrorSpace*>;

constexpr absl::string_view kGenericName = "generic";

ABSL_CONST_INIT absl::Mutex space_lock(absl::kConstInit);
// Getters registered before the static map exists; dropped once it is built.
// Never destroyed, like both maps: spaces may be looked up while the process
// exits.
ABSL_CONST_INIT std::vector<ErrorSpace::Getter>* pending_static_spaces
    ABSL_GUARDED_BY(space_lock) = nullptr;
// Written once under the lock, then read without it: published with release,
// read with acquire.
ABSL_CONST_INIT std::atomic<const SpaceMap*> static_spaces{nullptr};
ABSL_CONST_INIT SpaceMap* dynamic_spaces ABSL_GUARDED_BY(space_lock) = nullptr;

void AddDynamicLocked(absl::string_view name, const ErrorSpace* space)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(space_lock) {
  if (name == kGenericName) return;
  if (dynamic_spaces == nullptr) dynamic_spaces = new SpaceMap;
  (*dynamic_spaces)[name] = space;
}

void ProcessStaticRegistrations() {
  absl::MutexLock lock(&space_lock);
  if (static_spaces.load(std::memory_order_relaxed) != nullptr) return;
  auto* spaces = new SpaceMap;
  if (pending_static_spaces != nullptr) {
    spaces->reserve(pending_static_spaces->size());
    for (ErrorSpace::Getter getter : *pending_static_spaces) {
      const ErrorSpace* space = getter();
      const absl::string_view name = space->SpaceName();
      if (name == kGenericName) continue;
      (*spaces)[name] = space;  // The later registration wins.
    }
  }
  static_spaces.store(spaces, std::memory_order_release);
  delete pending_static_spaces;
  pending_static_spaces = nullptr;
}

}  // namespace

void ErrorSpace::Register(Getter getter) {
  absl::MutexLock lock(&space_lock);
  if (static_spaces.load(std::memory_order_relaxed) == nullptr) {
    if (pending_static_spaces == nullptr)
      pending_static_spaces = new std::vector<Getter>;
    pending_static_spaces->push_back(getter);
    return;
  }
  const ErrorSpace* space = getter();
  AddDynamicLocked(space->SpaceName(), space);
}

void ErrorSpace::Register(absl::string_view name, const ErrorSpace* space) {
  absl::MutexLock lock(&space_lock);
  AddDynamicLocked(name, space);
}

const ErrorSpace* ErrorSpace::Find(absl::string_view name) {
  if (name == kGenericName) return CanonicalErrorSpace();
  const SpaceMap* spaces = static_spaces.load(std::memory_order_acquire);
  if (spaces == nullptr) {
    ProcessStaticRegistrations();
    spaces = static_spaces.load(std::memory_order_acquire);
  }
  if (auto it = spaces->find(name); it != spaces->end()) return it->second;
  absl::ReaderMutexLock lock(&space_lock);
  if (dynamic_spaces == nullptr) return nullptr;
  auto it = dynamic_spaces->find(name);
  return it == dynamic_spaces->end() ? nullptr : it->second;
}

}  // namespace util
