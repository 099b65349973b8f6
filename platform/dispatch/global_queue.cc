// The global concurrent queues over one worker pool, which also runs the tasks
// of private concurrent queues.
//
// The pool keeps about one worker per core running. A worker that blocks in a
// platform wait (group, semaphore, sync, clock) says so, and the pool then
// starts another when work is waiting, so that a task waiting for other tasks
// of the pool (a batch waiting for its sealing tasks) cannot starve them.
// Surplus workers end after a while idle. Workers that sleep are woken one by
// one, most recently idle first (its cache is warmest).

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/blocking_call.h"
#include "platform/dispatch/internal.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/alternate_signal_stack.h"

namespace platform {
namespace {

constexpr absl::Duration kSurplusIdleTime = absl::Seconds(10);
constexpr int kMaxWorkers = 512;
constexpr int kSpinIterations = 256;
// Unclaimed indices of an apply that make calling in one more worker worth
// it (sealing one full-size packet takes about half a microsecond).
constexpr size_t kIndicesWorthAWorker = 16;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

class GlobalQueue final : public Queue {
 public:
  GlobalQueue(const char* label, QueuePriority priority)
      : Queue(label), priority_(priority) {}

  bool is_serial() const override { return false; }
  QueueKind kind() const override { return QueueKind::kGlobal; }

 private:
  class Pool;
  struct Entry {
    GlobalQueue* queue;
    Job job;
  };

  void Enqueue(Job job) override;
  void OnApplyTaken(internal::ApplyState& apply) override;
  void SyncImpl(absl::FunctionRef<void()> task) override {
    ScopedCurrent current(this);
    task();
  }

  const QueuePriority priority_;
};

class GlobalQueue::Pool final : public BlockingObserver {
 public:
  static Pool& Get() {
    static Pool* const pool = new Pool();  // immortal: its workers are detached
    return *pool;
  }

  void Submit(QueuePriority priority, Entry entry) {
    // An apply starts with one worker; each worker that takes it up calls in
    // the next while enough is left (see OnApplyTaken), so the wake-ups are
    // spread over the workers and stop where more cores would not pay off.
    Wakeups wakeups;
    {
      base::MutexLock lock(mu_);
      ListForLocked(priority).push_back(std::move(entry));
      queued_.fetch_add(1, std::memory_order_release);
      WakeLocked(1, wakeups);
    }
    wakeups.Notify();
  }

  // One more worker for an apply that is still queued.
  void WakeOne() {
    Wakeups wakeups;
    {
      base::MutexLock lock(mu_);
      if (queued_.load(std::memory_order_relaxed) != 0) WakeLocked(1, wakeups);
    }
    wakeups.Notify();
  }

  void OnThreadBlocked() override {
    Wakeups wakeups;
    {
      base::MutexLock lock(mu_);
      ++blocked_;
      if (queued_.load(std::memory_order_relaxed) != 0) WakeLocked(1, wakeups);
    }
    wakeups.Notify();
  }

  void OnThreadUnblocked() override {
    base::MutexLock lock(mu_);
    --blocked_;
  }

 private:
  struct Sleeper {
    base::CondVar cv;
    bool woken = false;  // guarded by the pool's mu_
  };

  // Sleepers chosen under the lock and notified after it, so that a woken
  // worker does not block on the lock that its waker still holds. A chosen
  // sleeper is marked woken, so it neither exits nor goes away meanwhile.
  class Wakeups {
   public:
    void Add(Sleeper* sleeper) {
      if (count_ < kInline) {
        inline_[count_++] = sleeper;
      } else {
        overflow_.push_back(sleeper);
      }
    }
    void Notify() {
      for (size_t i = 0; i < count_; ++i) inline_[i]->cv.Signal();
      for (Sleeper* sleeper : overflow_) sleeper->cv.Signal();
    }

   private:
    static constexpr size_t kInline = 16;
    Sleeper* inline_[kInline];
    size_t count_ = 0;
    std::vector<Sleeper*> overflow_;
  };

  std::deque<Entry>& ListForLocked(QueuePriority priority)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    switch (priority) {
      case QueuePriority::kHigh:
        return high_;
      case QueuePriority::kDefault:
        return normal_;
      case QueuePriority::kUtility:
        break;
    }
    return utility_;
  }

  Pool()
      : target_(static_cast<int>(
            std::max(2u, std::thread::hardware_concurrency()))) {}

  // Wakes or starts up to `wanted` workers, keeping the number of unblocked
  // workers near the target.
  void WakeLocked(size_t wanted, Wakeups& wakeups)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    while (wanted > 0 && !sleepers_.empty()) {
      Sleeper* sleeper = sleepers_.back();
      sleepers_.pop_back();
      sleeper->woken = true;
      wakeups.Add(sleeper);
      --wanted;
    }
    while (wanted > 0 && workers_ - blocked_ < target_ &&
           workers_ < kMaxWorkers) {
      ++workers_;
      StartThreadWithSignalStack([this] { WorkerMain(); }).detach();
      --wanted;
    }
  }

  // Takes the next job, or the apply at the head whose indices are still being
  // claimed (it stays queued for the other workers until all are claimed).
  bool TakeLocked(Entry& out) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    for (std::deque<Entry>* jobs : {&high_, &normal_, &utility_}) {
      while (!jobs->empty()) {
        Entry& front = jobs->front();
        if (front.job.apply == nullptr) {
          out = std::move(front);
          jobs->pop_front();
          queued_.fetch_sub(1, std::memory_order_relaxed);
          return true;
        }
        if (front.job.apply->Exhausted()) {
          jobs->pop_front();
          queued_.fetch_sub(1, std::memory_order_relaxed);
          continue;
        }
        out.queue = front.queue;
        out.job.apply = front.job.apply;
        return true;
      }
    }
    return false;
  }

  void WorkerMain() {
    pthread_setname_np(pthread_self(), "platform.global");
    ScopedBlockingCall::SetObserverForCurrentThread(this);
    Sleeper sleeper;
    base::MutexLock lock(mu_);
    for (;;) {
      Entry entry{nullptr, Job{}};
      if (TakeLocked(entry)) {
        lock.Unlock();
        entry.queue->RunJob(entry.job);
        entry = Entry{nullptr, Job{}};
        lock.Lock();
        continue;
      }
      // Batches tend to come back to back (a batch's next read follows its
      // write): spin a little before sleeping, which saves a wake-up of several
      // microseconds per worker and batch.
      lock.Unlock();
      for (int spin = 0; spin < kSpinIterations &&
                         queued_.load(std::memory_order_acquire) == 0;
           ++spin) {
        CpuRelax();
      }
      lock.Lock();
      if (queued_.load(std::memory_order_relaxed) != 0) continue;
      sleeper.woken = false;
      sleepers_.push_back(&sleeper);
      const bool woken = sleeper.cv.WaitFor(mu_, kSurplusIdleTime,
                                            [&] { return sleeper.woken; });
      if (!woken) {
        sleepers_.erase(
            std::find(sleepers_.begin(), sleepers_.end(), &sleeper));
        if (workers_ - blocked_ > target_) {
          --workers_;
          ScopedBlockingCall::SetObserverForCurrentThread(nullptr);
          return;
        }
      }
    }
  }

  const int target_;
  base::Mutex mu_;
  std::deque<Entry> high_ ABSL_GUARDED_BY(mu_);
  std::deque<Entry> normal_ ABSL_GUARDED_BY(mu_);
  std::deque<Entry> utility_ ABSL_GUARDED_BY(mu_);
  // Idle workers, most recent last.
  std::vector<Sleeper*> sleepers_ ABSL_GUARDED_BY(mu_);
  std::atomic<size_t> queued_{
      0};  // entries in the three lists, readable without the lock
  int workers_ ABSL_GUARDED_BY(mu_) = 0;
  int blocked_ ABSL_GUARDED_BY(mu_) = 0;
};

void GlobalQueue::Enqueue(Job job) {
  Pool::Get().Submit(priority_, Entry{this, std::move(job)});
}

void GlobalQueue::OnApplyTaken(internal::ApplyState& apply) {
  // A wake-up costs a few microseconds of the waker's time and more before
  // the woken worker runs: another worker pays off only while each would
  // still find a good share of indices.
  const size_t claimed = apply.next.load(std::memory_order_relaxed);
  if (claimed < apply.count && apply.count - claimed >= kIndicesWorthAWorker) {
    Pool::Get().WakeOne();
  }
}

}  // namespace

const std::shared_ptr<Queue>& Queue::Global(QueuePriority priority) {
  static const std::shared_ptr<Queue>* const high =
      new std::shared_ptr<Queue>(std::make_shared<GlobalQueue>(
          "platform.global.high", QueuePriority::kHigh));
  static const std::shared_ptr<Queue>* const normal =
      new std::shared_ptr<Queue>(std::make_shared<GlobalQueue>(
          "platform.global.default", QueuePriority::kDefault));
  static const std::shared_ptr<Queue>* const utility =
      new std::shared_ptr<Queue>(std::make_shared<GlobalQueue>(
          "platform.global.utility", QueuePriority::kUtility));
  switch (priority) {
    case QueuePriority::kHigh:
      return *high;
    case QueuePriority::kDefault:
      return *normal;
    case QueuePriority::kUtility:
      break;
  }
  return *utility;
}

}  // namespace platform
