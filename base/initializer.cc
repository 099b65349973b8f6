/*
 * Keeps a process-wide registry of named initializers grouped by type, runs each at most once with
 * its declared dependencies first, and searches allow-lists for calls made while initializers run.
 * Each VantorInitializer constructor and each DependencyRegisterer adds an entry to its type's
 * TypeData under table_lock. RunInitializers and Require go through TypeData::RunAll or RunOne,
 * which let one thread at a time run a type and recurse through dependencies in RunIfNecessary.
 * The lock is released while an initializer's own function runs, so that function may call Require
 * or read the running module names. FindAllowListedItem sorts the module list once, looks up
 * running names by binary search and, failing that, by text search of the current stack.
 */
#include "base/initializer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "absl/base/attributes.h"
#include "absl/base/const_init.h"
#include "absl/flags/flag.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/examine_stack.h"
#include "base/init_vantor_flags.h"
#include "compat/absl_log/log_internals_adapter.h"

namespace {

// Guards the whole registry. Never destroyed: initializers may still be asked
// about while static objects are torn down.
ABSL_CONST_INIT absl::Mutex table_lock(absl::kConstInit);

// While their function runs, only initializers of this type are recorded in module_running; the
// type is compared by its characters, not its pointer.
constexpr char kModuleType[] = "module";

// Loaded at every start and end reading, so tests can swap it without taking the lock.
std::atomic<absl::Time (*)()> initializer_clock{absl::Now};

// Byte order, a proper prefix first (std::string's own order).
using TypeTable = std::map<std::string, VantorInitializer::TypeData*>;
// Both tables are made on first use and never freed, so they exist whatever order static objects
// are built in and stay readable during teardown.
TypeTable* type_table ABSL_GUARDED_BY(table_lock) = nullptr;
// A module that requires another module adds a second name while the first is still present, so
// more than one name can be held.
std::set<std::string>* module_running ABSL_GUARDED_BY(table_lock) = nullptr;

}  // namespace

// Holds every name seen for one type, whether it came from a constructor or only from a dependency
// declaration, plus the run state that keeps that type's runs on one thread at a time.
class VantorInitializer::TypeData {
 public:
  explicit TypeData(const char* type) : type_(type) {}

  // Binds the name to the first object seen. A different object for the same name ends the
  // process, while the same object again passes, so dependency declarations can reach an entry
  // before or after its constructor does.
  InitializerData* GetInitializerData(const char* name, VantorInitializer* init)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(table_lock) {
    // Late registration is only logged: the entry is still added and runs at the next RunAll of
    // this type.
    if (executed_) {
      LOG(ERROR) << "Registering initializer '" << name
                 << "' too late: some initializers of type '" << type_
                 << "' have executed";
    }
    // operator[] creates a default entry, so a name first met as a dependency has
    // initializer_obj_constructed still false.
    InitializerData* idata = &initializer_by_name_[name];
    if (idata->initializer_obj == nullptr) idata->initializer_obj = init;
    CHECK_EQ(idata->initializer_obj, init)
        << "There is more than one initializer with name '" << name << "'";
    return idata;
  }

  void RunAll() ABSL_EXCLUSIVE_LOCKS_REQUIRED(table_lock) {
    BeginRun();
    // Map order is byte order of names, so initializers without dependencies run alphabetically;
    // entries inserted while the lock is released do not invalidate this std::map iterator.
    for (auto& [name, idata] : initializer_by_name_) {
      RunIfNecessary(idata.initializer_obj);
    }
    EndRun();
  }

  void RunOne(VantorInitializer* init)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(table_lock) {
    BeginRun();
    if (current_ != nullptr) {
      VLOG(4) << "Requiring     " << type_ << ":" << init->name_ << " from "
              << type_ << ":" << current_->name_;
    } else {
      VLOG(4) << "Requiring     " << type_ << ":" << init->name_;
    }
    RunIfNecessary(init);
    EndRun();
  }

 private:
  // Runs of one type are serialised across threads; the running thread may
  // re-enter (an initializer that requires another).
  void BeginRun() ABSL_EXCLUSIVE_LOCKS_REQUIRED(table_lock) {
    const std::thread::id self = std::this_thread::get_id();
    // Another thread waits until the owning thread's outermost run ends; Wait releases table_lock
    // meanwhile, so the running initializer's function can still take it.
    while (run_depth_ != 0 && running_thread_ != self) {
      run_finished_.Wait(&table_lock);
    }
    if (run_depth_ == 0) running_thread_ = self;
    ++run_depth_;
  }

  void EndRun() ABSL_EXCLUSIVE_LOCKS_REQUIRED(table_lock) {
    // Waiters wake only when the outermost run ends, not after each nested Require.
    if (--run_depth_ == 0) run_finished_.SignalAll();
  }

  void RunIfNecessary(VantorInitializer* init)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(table_lock) {
    // is_active_ is still set when a chain of dependencies or Require calls returns to an
    // initializer that has not finished. An active initializer is never done, so this check comes
    // before the done_ test.
    CHECK(!init->is_active_) << ": Cycle involving initializer '" << init->name_
                             << "'of type " << init->type_;
    auto it = initializer_by_name_.find(init->name_);
    // Fails for an entry created only by a dependency declaration, for example when the
    // dependency's object was constructed under a different type.
    CHECK(it != initializer_by_name_.end() &&
          it->second.initializer_obj_constructed)
        << ": Wow! We've managed to attempt to run initializer '" << init->name_
        << "' of type " << init->type_ << " before it has been registered via "
        << "its global VantorInitializer object constructor execution.";
    if (init->done_) return;
    VLOG(4) << "Initializing  " << type_ << ":" << init->name_;

    init->is_active_ = true;
    // Taken before the dependencies run, so their time also counts toward this initializer's
    // elapsed time.
    const absl::Time start = initializer_clock.load()();
    // Nested RunIfNecessary and Require calls report this initializer as current until it is
    // restored below.
    VantorInitializer* const saved_current = current_;
    // Set before the function runs, so registrations made from inside it are logged as late.
    executed_ = true;
    current_ = init;

    // A copy: a dependency that runs may register further names.
    const std::set<std::string> dependencies = it->second.dependencies;
    for (const std::string& dep : dependencies) {
      VLOG(4) << "Dependency on " << type_ << ":" << dep << " from " << type_
              << ":" << init->name_;
      auto dep_init = initializer_by_name_.find(dep);
      CHECK(dep_init != initializer_by_name_.end());
      RunIfNecessary(dep_init->second.initializer_obj);
    }

    const bool is_module = std::strcmp(type_, kModuleType) == 0;
    if (is_module) {
      if (module_running == nullptr) module_running = new std::set<std::string>;
      module_running->insert(init->name_);
    }
    // Released so the function can call Require, done or VantorInitializerGetModuleRunning, each
    // of which takes table_lock; other threads stay out of this type's runs because of run_depth_,
    // not the lock.
    table_lock.Unlock();
    init->function_();
    table_lock.Lock();
    if (is_module) module_running->erase(init->name_);

    current_ = saved_current;
    // Set only after the function returns, so a Require of this initializer from its own function
    // still sees it active and dies as a cycle.
    init->done_ = true;
    init->is_active_ = false;

    const int64_t elapsed_ms =
        absl::ToInt64Milliseconds(initializer_clock.load()() - start);
    int verbosity = 4;
    // For example, 150 ms with logging set up and silent_init false logs at verbosity 0; with
    // silent_init true, or at 100 ms or less, it stays at 4.
    if (elapsed_ms > 100 && absl_adapters::LoggingIsInitialized()) {
      verbosity = absl::GetFlag(FLAGS_silent_init) ? 4 : 0;
    }
    VLOG(verbosity) << "Finished      " << type_ << ":" << init->name_ << " in "
                    << elapsed_ms << " ms";
  }

  friend class VantorInitializer;

  const char* const type_;
  std::map<std::string, InitializerData> initializer_by_name_
      ABSL_GUARDED_BY(table_lock);
  VantorInitializer* current_ ABSL_GUARDED_BY(table_lock) = nullptr;
  bool executed_ ABSL_GUARDED_BY(table_lock) = false;
  int run_depth_ ABSL_GUARDED_BY(table_lock) = 0;
  std::thread::id running_thread_ ABSL_GUARDED_BY(table_lock);
  absl::CondVar run_finished_;
};

// The map key is a copy of the type string, but the new TypeData keeps the caller's pointer, which
// is why constructors take literals.
VantorInitializer::TypeData* VantorInitializer::InitializerTypeData(
    const char* type) {
  table_lock.AssertHeld();
  if (type_table == nullptr) type_table = new TypeTable;
  TypeData*& data = (*type_table)[type];
  if (data == nullptr) data = new TypeData(type);
  return data;
}

VantorInitializer::VantorInitializer(LiteralTag, const char* type,
                                     const char* name, InitializerFunc function)
    : type_(type), name_(name), function_(function) {
  absl::MutexLock lock(&table_lock);
  InitializerData* idata =
      InitializerTypeData(type)->GetInitializerData(name, this);
  // The object comparison in GetInitializerData passes when one object is constructed twice at the
  // same address; this flag catches that case.
  CHECK(!idata->initializer_obj_constructed)
      << ": Multiple occurrences of initializer '" << name << "'";
  idata->initializer_obj_constructed = true;
}

VantorInitializer::DependencyRegisterer::DependencyRegisterer(
    const char* type, const char* name, VantorInitializer* initializer,
    const Dependency& dep) {
  absl::MutexLock lock(&table_lock);
  TypeData* data = InitializerTypeData(type);
  InitializerData* idata = data->GetInitializerData(name, initializer);
  // A repeat changes nothing because dependencies is a set, so it is only logged.
  if (!idata->dependencies.insert(dep.name).second) {
    LOG(ERROR) << "Repeated dependency declaration to run '" << dep.name
               << "' before '" << name << "'";
  }
  // Creates or binds the dependency's entry in this type's table even when its object was built
  // under another type; RunIfNecessary then rejects it.
  data->GetInitializerData(dep.name, dep.initializer);
}

void VantorInitializer::RunInitializers(const char* type) {
  absl::MutexLock lock(&table_lock);
  // There have been no registrations at all, or none of this type, so there is nothing to run.
  if (type_table == nullptr) return;
  auto it = type_table->find(type);
  if (it == type_table->end()) return;
  it->second->RunAll();
}

void VantorInitializer::Require() {
  absl::MutexLock lock(&table_lock);
  // Passes through the type's run gate. A Require from another thread waits for a run in progress,
  // while a Require from a running initializer on the same thread re-enters.
  InitializerTypeData(type_)->RunOne(this);
}

bool VantorInitializer::done() const {
  absl::MutexLock lock(&table_lock);
  // Read under the lock because a run on another thread writes it.
  return done_;
}

void VantorInitializerGetModuleRunning(std::set<std::string>* out) {
  absl::MutexLock lock(&table_lock);
  // Nothing is allocated until the first module initializer runs; clearing drops whatever the
  // caller's set held.
  if (module_running == nullptr) {
    out->clear();
  } else {
    *out = *module_running;
  }
}

namespace {

// The lists name other programs' initializers; this program has none.
base::internal::InitializerAllowlists allowlists;
// The module list is sorted in place only at the first search, so lists installed later are not
// sorted again.
std::once_flag allowlist_sorted;

bool AllowlistNameLess(const AllowlistedItem& a, const AllowlistedItem& b) {
  // For example, "alpha" < "alpha_module" < "mid_module".
  return a.name < b.name;  // Common length bytewise, then the shorter first.
}

void SortAllowlist() {
  std::sort(allowlists.modules, allowlists.modules + allowlists.module_count,
            AllowlistNameLess);
}

AllowlistedItem* Search(AllowlistedItem* table, int count,
                        absl::string_view name) {
  AllowlistedItem* end = table + count;
  AllowlistedItem key{name, 0, false};
  // Needs a sorted table; the comparison reads only name, so the key's other fields are never
  // read.
  AllowlistedItem* it = std::lower_bound(table, end, key, AllowlistNameLess);
  return it != end && it->name == name ? it : nullptr;
}

// The entry of the last running initializer (in name order) that `table` lists.
AllowlistedItem* SearchRunning(AllowlistedItem* table, int count,
                               const std::set<std::string>& running) {
  AllowlistedItem* found = nullptr;
  // Names arrive in set order, and a later match overwrites an earlier one: {"alpha",
  // "mid_module"} with actions 1 and 3 gives 3.
  for (const std::string& name : running) {
    if (AllowlistedItem* item = Search(table, count, name)) found = item;
  }
  return found;
}

}  // namespace

ABSL_CONST_INIT absl::Mutex allowlisted_items_lock(absl::kConstInit);

AllowlistedItem* FindAllowListedItem(absl::string_view kind,
                                     const std::set<std::string>& running) {
  std::call_once(allowlist_sorted, SortAllowlist);
  // RPC kinds look only in the rpc list, which is never sorted here and so must already be in name
  // order. They return null instead of falling through to the modules or the stack.
  if (kind == "RPC" || kind == base::internal::kRemoteCallKind) {
    return SearchRunning(allowlists.rpc, allowlists.rpc_count, running);
  }
  AllowlistedItem* found =
      SearchRunning(allowlists.modules, allowlists.module_count, running);
  if (found != nullptr) return found;
  // Symbolising the stack is costly; skip it when no function is listed.
  if (allowlists.function_count == 0) return nullptr;
  const std::string stack = base::CurrentStackTrace();
  for (int i = 0; i < allowlists.function_count; ++i) {
    // Matches a fragment anywhere in the trace text; the first listed fragment found wins.
    if (absl::StrContains(stack, allowlists.functions[i].name)) {
      return &allowlists.functions[i];
    }
  }
  return nullptr;
}

int InitVantorFindAllowlistEntryForTest(absl::string_view kind,
                                        const std::string& module) {
  // The running set holds only `module`.
  AllowlistedItem* item = FindAllowListedItem(kind, {module});
  return item == nullptr ? -1 : item->action;
}

namespace base {
namespace internal {

void SetInitializerAllowlistsForTesting(const InitializerAllowlists& lists) {
  allowlists = lists;
}

void SetInitializerClockForTesting(absl::Time (*now)()) {
  // Null restores absl::Now.
  initializer_clock.store(now == nullptr ? absl::Now : now);
}

}  // namespace internal
}  // namespace base
