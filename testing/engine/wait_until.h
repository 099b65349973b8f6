#ifndef TESTING_ENGINE_WAIT_UNTIL_H_
#define TESTING_ENGINE_WAIT_UNTIL_H_

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"

namespace privacy::tundra::fakes {

// With `mutex` held, waits on `changed` until `done()` holds; false when
// `timeout` passed first. The fakes signal `changed` whenever what they
// record grows, and their timeouts are a safety net against a hung test, never
// a timing check.
template <typename Done>
bool WaitUntil(absl::Mutex& mutex, absl::CondVar& changed,
               absl::Duration timeout, Done done)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
  const absl::Time deadline = absl::Now() + timeout;
  while (!done()) {
    if (changed.WaitWithDeadline(&mutex, deadline)) return done();
  }
  return true;
}

}  // namespace privacy::tundra::fakes

#endif  // TESTING_ENGINE_WAIT_UNTIL_H_
