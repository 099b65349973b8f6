#ifndef IPHONE_SHARED_SERVICEREGISTRY_SRLMEMOIZINGSCOPE_H_
#define IPHONE_SHARED_SERVICEREGISTRY_SRLMEMOIZINGSCOPE_H_

#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/functional/function_ref.h"
#include "absl/synchronization/mutex.h"
#include "base/synchronization/mutex.h"
#include "iPhone/Shared/ServiceRegistry/SRLRegistrationData.h"

// The instances of one scope (one tag set), made once per implementation
// record. A null result is kept like any other. Thread-safe: the factory runs
// outside the scope's lock, and other threads that want the same record wait
// for it and take its result.
class SRLMemoizingScope {
 public:
  // The memoised instance of `record`, made with `factory` on first use. A
  // factory that asks, on its own thread, for the very instance it is making
  // would wait for itself forever: that is reported as a fault and answered
  // with null.
  SRLInstance instanceForIdentifier(
      const SRLImplementationRegistrationData* record,
      absl::FunctionRef<SRLInstance()> factory);
  // The memoised instances that are not null.
  std::vector<SRLInstance> instances() const;

 private:
  // Open while the thread that makes an instance runs its factory; the
  // threads that want the same record wait for it to close.
  struct CreationLock {
    // Blocks until the creator called Finish.
    void WaitForCreator() {
      base::MutexLock lock(mu);
      finished_cv.Wait(mu, [this] {
        mu.AssertHeld();
        return finished;
      });
    }
    void Finish() {
      base::MutexLock lock(mu);
      finished = true;
      finished_cv.SignalAll();
    }

    const std::thread::id creator = std::this_thread::get_id();
    base::Mutex mu;
    bool finished ABSL_GUARDED_BY(mu) = false;
    base::CondVar finished_cv;
  };

  mutable absl::Mutex mu_;
  std::unordered_map<const SRLImplementationRegistrationData*, SRLInstance>
      instances_ ABSL_GUARDED_BY(mu_);
  std::unordered_map<const SRLImplementationRegistrationData*,
                     std::shared_ptr<CreationLock>>
      creation_locks_ ABSL_GUARDED_BY(mu_);
};

#endif  // IPHONE_SHARED_SERVICEREGISTRY_SRLMEMOIZINGSCOPE_H_
