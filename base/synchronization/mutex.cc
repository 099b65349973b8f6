#include "base/synchronization/mutex.h"

#include <cstdio>
#include <cstdlib>

namespace base {
namespace {

// Straight to stderr, not through the logging library: a logger may well run
// under one of these locks.
[[noreturn]] void Fail(const char* message) {
  std::fprintf(stderr, "base::Mutex: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void Mutex::FailHeldAlready() {
  Fail("Lock by the thread that holds the lock already (it is not recursive)");
}

void Mutex::FailNotHeld() {
  Fail("AssertHeld by a thread that does not hold the lock");
}

void CondVar::Wait(Mutex& mu) {
  std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
  mu.owner_.store(std::thread::id(), std::memory_order_relaxed);
  cv_.wait(lock);
  mu.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  lock.release();  // Still held: the caller's.
}

bool CondVar::WaitUntil(Mutex& mu,
                        std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
  mu.owner_.store(std::thread::id(), std::memory_order_relaxed);
  const bool signalled =
      cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
  mu.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  lock.release();
  return signalled;
}

std::chrono::steady_clock::time_point CondVar::DeadlineAfter(
    absl::Duration timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  if (timeout <= absl::ZeroDuration()) return now;
  // A finite timeout far beyond the clock's range waits as long as the clock
  // can count.
  const absl::Duration room = absl::FromChrono(Clock::time_point::max() - now);
  if (timeout >= room) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(
                   absl::ToChronoNanoseconds(timeout));
}

}  // namespace base
