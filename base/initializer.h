// Named initializers: functions that run once while the process starts, after
// the command-line flags are parsed, each possibly after others it names.
//
//   REGISTER_MODULE_INITIALIZER(my_module, { ... });
//   REGISTER_MODULE_INITIALIZER_SEQUENCE(my_module, other_module);  // other first
//   DECLARE_MODULE_INITIALIZER(other_module);  // at file scope, then
//   REQUIRE_MODULE_INITIALIZED(other_module);  // runs it now, if not done yet
//
// Declarations are global objects, made during static initialisation; the
// process start runs every initializer of type "module" in name order (a
// dependency first). An initializer runs at most once per process. A cycle, a
// name declared twice and a dependency never declared end the process.

#ifndef BASE_INITIALIZER_H_
#define BASE_INITIALIZER_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"

class VantorInitializer {
 public:
  using InitializerFunc = void (*)();

  // Marks the two text arguments as literals: the registry keeps the pointers.
  struct LiteralTag {};

  struct Dependency {
    Dependency(const char* n, VantorInitializer* i) : name(n), initializer(i) {}
    const char* const name;
    VantorInitializer* const initializer;
  };

  class DependencyRegisterer {
   public:
    DependencyRegisterer(const char* type, const char* name,
                         VantorInitializer* initializer, const Dependency& dep);
  };

  class TypeData;

  VantorInitializer(LiteralTag, const char* type, const char* name,
                    InitializerFunc function);
  VantorInitializer(const VantorInitializer&) = delete;
  VantorInitializer& operator=(const VantorInitializer&) = delete;

  // Runs every initializer of `type` not run yet, in name order (dependencies
  // first). An unknown type does nothing.
  static void RunInitializers(const char* type);

  // Runs this initializer now unless it has run.
  void Require();

  const char* type() const { return type_; }
  const char* name() const { return name_; }
  bool done() const;

 private:
  friend class TypeData;

  struct InitializerData {
    VantorInitializer* initializer_obj = nullptr;
    std::set<std::string> dependencies;
    bool initializer_obj_constructed = false;
  };

  // Needs the registry's lock.
  static TypeData* InitializerTypeData(const char* type);

  const char* const type_;
  const char* const name_;
  const InitializerFunc function_;
  // Written under the registry's lock.
  bool done_ = false;
  bool is_active_ = false;
};

// The names of the "module" initializers whose function runs now (empty when
// none).
void VantorInitializerGetModuleRunning(std::set<std::string>* out);

// Guards the `reported` bits of the allow-list entries below.
extern absl::Mutex allowlisted_items_lock;

// An entry of the lists of initializers and functions that may call what needs
// a finished process start while that start runs.
struct AllowlistedItem {
  absl::string_view name;
  int8_t action;  // 0 ignore, 1 INFO, 2 ERROR, anything else FATAL.
  bool reported ABSL_GUARDED_BY(allowlisted_items_lock);
};

// The entry that lets a call of kind `kind` pass while the initializers
// `running` run, or null. See initializer.cc for the search order.
AllowlistedItem* FindAllowListedItem(absl::string_view kind,
                                     const std::set<std::string>& running);

// The action of the entry found for `kind` with `module` running, or -1.
int InitVantorFindAllowlistEntryForTest(absl::string_view kind,
                                        const std::string& module);

namespace base {
namespace internal {

// The three allow-lists; this program's are empty. Tests put their own in place
// before the first search (the module list is sorted at that search).
struct InitializerAllowlists {
  AllowlistedItem* modules = nullptr;
  int module_count = 0;
  AllowlistedItem* rpc = nullptr;  // In name order.
  int rpc_count = 0;
  AllowlistedItem* functions = nullptr;  // Searched in stored order.
  int function_count = 0;
};
void SetInitializerAllowlistsForTesting(const InitializerAllowlists& lists);

// The clock that times initializers (null: the real one).
void SetInitializerClockForTesting(absl::Time (*now)());

// The second kind word that is searched like "RPC".
inline constexpr char kRemoteCallKind[] = "Remote";

}  // namespace internal
}  // namespace base

#define VANTOR_INITIALIZER_NAME_(type, name) vantor_initializer_##type##_##name

#define REGISTER_INITIALIZER(type, name, body)                 \
  namespace {                                                  \
  void vantor_initializer_function_##type##_##name() { body; } \
  }                                                            \
  VantorInitializer VANTOR_INITIALIZER_NAME_(type, name)(      \
      VantorInitializer::LiteralTag(), #type, #name,           \
      vantor_initializer_function_##type##_##name)

#define DECLARE_INITIALIZER(type, name) \
  extern VantorInitializer VANTOR_INITIALIZER_NAME_(type, name)

// `dep` runs before `name`.
#define REGISTER_INITIALIZER_SEQUENCE(type, name, dep)         \
  DECLARE_INITIALIZER(type, name);                             \
  DECLARE_INITIALIZER(type, dep);                              \
  static VantorInitializer::DependencyRegisterer               \
      vantor_initializer_dependency_##type##_##name##_##dep(   \
          #type, #name, &VANTOR_INITIALIZER_NAME_(type, name), \
          VantorInitializer::Dependency(#dep,                  \
                                        &VANTOR_INITIALIZER_NAME_(type, dep)))

// Needs DECLARE_INITIALIZER(type, name) at file scope.
#define REQUIRE_INITIALIZED(type, name) \
  ::VANTOR_INITIALIZER_NAME_(type, name).Require()

#define REGISTER_MODULE_INITIALIZER(name, body) \
  REGISTER_INITIALIZER(module, name, body)
#define REGISTER_MODULE_INITIALIZER_SEQUENCE(name, dep) \
  REGISTER_INITIALIZER_SEQUENCE(module, name, dep)
#define DECLARE_MODULE_INITIALIZER(name) DECLARE_INITIALIZER(module, name)
#define REQUIRE_MODULE_INITIALIZED(name) REQUIRE_INITIALIZED(module, name)

#endif  // BASE_INITIALIZER_H_
