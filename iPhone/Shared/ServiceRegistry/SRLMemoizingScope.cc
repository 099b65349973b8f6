#include "iPhone/Shared/ServiceRegistry/SRLMemoizingScope.h"

#include <utility>

#include "iPhone/Shared/ServiceRegistry/SRLFaultReport.h"

SRLInstance SRLMemoizingScope::instanceForIdentifier(
    const SRLImplementationRegistrationData* record,
    absl::FunctionRef<SRLInstance()> factory) {
  {
    absl::MutexLock lock(&mu_);
    if (auto it = instances_.find(record); it != instances_.end())
      return it->second;
  }
  // A creation lock of our own, open until this thread's factory returns,
  // unless another thread is making the record already.
  auto mine = std::make_shared<CreationLock>();
  std::shared_ptr<CreationLock> creation;
  {
    absl::MutexLock lock(&mu_);
    if (auto it = instances_.find(record); it != instances_.end()) {
      return it->second;
    }
    if (auto it = creation_locks_.find(record); it != creation_locks_.end()) {
      creation = it->second;
    } else {
      creation_locks_.emplace(record, mine);
    }
  }
  if (creation != nullptr) {
    // Another creation is under way: wait for it, unless it is our own.
    if (creation->creator == std::this_thread::get_id()) {
      SRL_REPORT_FAULT(
          "A factory asked for the instance it is creating: %s. The cycle was "
          "broken with nil.",
          record->identifier);
      return nullptr;
    }
    creation->WaitForCreator();
    {
      absl::MutexLock lock(&mu_);
      if (auto it = instances_.find(record); it != instances_.end())
        return it->second;
    }
    SRL_REPORT_FAULT(
        "We blocked waiting on instance creation but no instance was created.");
    return nullptr;
  }
  // This thread creates it, outside every lock. The guard stores the result
  // (none when the factory raised), drops the creation lock and lets the
  // waiters go, also while an exception unwinds.
  struct Finish {
    SRLMemoizingScope& scope;
    const SRLImplementationRegistrationData* record;
    const SRLInstance* made = nullptr;
    ~Finish() {
      std::shared_ptr<CreationLock> creation;
      {
        absl::MutexLock lock(&scope.mu_);
        if (made != nullptr) scope.instances_.insert_or_assign(record, *made);
        auto it = scope.creation_locks_.find(record);
        creation = std::move(it->second);
        scope.creation_locks_.erase(it);
      }
      creation->Finish();
    }
  };
  SRLInstance instance;
  {
    Finish finish{*this, record};
    instance = factory();
    finish.made = &instance;
  }
  return instance;
}

std::vector<SRLInstance> SRLMemoizingScope::instances() const {
  absl::MutexLock lock(&mu_);
  std::vector<SRLInstance> instances;
  for (const auto& [record, instance] : instances_) {
    if (instance != nullptr) instances.push_back(instance);
  }
  return instances;
}
