#ifndef PLATFORM_DISPATCH_BLOCKING_CALL_H_
#define PLATFORM_DISPATCH_BLOCKING_CALL_H_

namespace platform {

// Receives the block and unblock reports of the threads it runs (the global
// queues' worker pool).
class BlockingObserver {
 public:
  virtual void OnThreadBlocked() = 0;
  virtual void OnThreadUnblocked() = 0;

 protected:
  ~BlockingObserver() = default;
};

// Marks the current thread as blocked for the scope's lifetime. When the thread
// is a worker of the global queues, the pool may start another worker
// meanwhile, so that a task that waits for other tasks of the same pool (a
// group wait for sealing tasks, a sync call, a semaphore) cannot starve them.
// Clock waits, group and semaphore waits and Sync mark themselves; code that
// blocks in other ways on a global queue (a socket, a foreign condition
// variable) should too. Nests; cheap when the thread is not a pool worker.
class ScopedBlockingCall {
 public:
  ScopedBlockingCall();
  ~ScopedBlockingCall();
  ScopedBlockingCall(const ScopedBlockingCall&) = delete;
  ScopedBlockingCall& operator=(const ScopedBlockingCall&) = delete;

  // Installs the observer of the current thread (nullptr removes it). Used by
  // thread pools for their workers.
  static void SetObserverForCurrentThread(BlockingObserver* observer);
};

}  // namespace platform

#endif  // PLATFORM_DISPATCH_BLOCKING_CALL_H_
