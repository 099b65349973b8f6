#ifndef PLATFORM_DISPATCH_SERIAL_QUEUE_H_
#define PLATFORM_DISPATCH_SERIAL_QUEUE_H_

#include <memory>
#include <string>
#include <thread>

#include "platform/dispatch/queue.h"

namespace platform {

// A queue that runs its tasks one at a time, first in first out, on a thread of
// its own named after the label (as far as the system's 15-character thread
// names allow).
//
// Lifetime: pending tasks keep the queue alive; once the last reference is gone
// and nothing is pending, its thread ends. Dropping the last reference from
// another thread waits for that; dropping it from a task of the queue itself
// lets the thread end on its own after that task.
class SerialQueue final : public Queue {
 public:
  static std::shared_ptr<SerialQueue> Create(std::string label);
  // A string literal label is kept without a copy (see Queue::label_bytes).
  static std::shared_ptr<SerialQueue> Create(const char* label);
  ~SerialQueue() override;

  bool is_serial() const override { return true; }
  QueueKind kind() const override { return QueueKind::kSerial; }

 private:
  struct State;
  explicit SerialQueue(std::string label);
  explicit SerialQueue(const char* label);
  static std::shared_ptr<SerialQueue> Start(std::shared_ptr<SerialQueue> queue);

  void Enqueue(Job job) override;
  void SyncImpl(absl::FunctionRef<void()> task) override;
  static void Run(std::shared_ptr<State> state, SerialQueue* queue);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace platform

#endif  // PLATFORM_DISPATCH_SERIAL_QUEUE_H_
