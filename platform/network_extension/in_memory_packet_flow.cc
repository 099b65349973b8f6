/*
 * Pairs reads with device-sent batches in arrival order, posts each matched pair to the flow's
 * serial queue, and records writes under the same mutex. Every change that an Await call could be
 * waiting on signals one condition variable.
 */
#include "platform/network_extension/in_memory_packet_flow.h"

#include <errno.h>

#include <utility>

namespace platform {

std::shared_ptr<InMemoryPacketFlow> InMemoryPacketFlow::Create() {
  return std::shared_ptr<InMemoryPacketFlow>(new InMemoryPacketFlow());
}

InMemoryPacketFlow::InMemoryPacketFlow()
    : queue_(SerialQueue::Create("platform.flow")) {}

void InMemoryPacketFlow::ReadPacketObjects(ReadCompletion completion) {
  base::MutexLock lock(mu_);
  reads_.push_back(std::move(completion));
  changed_.SignalAll();
  DeliverLocked();
}

void InMemoryPacketFlow::SendOutbound(std::vector<Packet> batch) {
  base::MutexLock lock(mu_);
  batches_.push_back(std::move(batch));
  DeliverLocked();
}

void InMemoryPacketFlow::DeliverLocked() {
  // Matches the oldest read with the oldest batch; an empty batch still answers a read.
  while (!reads_.empty() && !batches_.empty()) {
    // The completion runs on queue_, not inside this call, so it may issue its next read without
    // re-entering mu_ on this thread.
    queue_->Async([completion = std::move(reads_.front()),
                   batch = std::move(batches_.front())]() mutable {
      completion(std::move(batch));
    });
    reads_.pop_front();
    batches_.pop_front();
  }
  changed_.SignalAll();
}

size_t InMemoryPacketFlow::pending_reads() const {
  base::MutexLock lock(mu_);
  return reads_.size();
}

bool InMemoryPacketFlow::WritePacketObjects(absl::Span<const Packet> packets) {
  base::MutexLock lock(mu_);
  // A failing write sets errno and returns before any counter moves, so failed calls are not
  // counted.
  if (write_errno_ != 0) {
    errno = write_errno_;
    return false;
  }
  ++write_calls_;
  packets_written_ += packets.size();
  // The counts above are kept either way; only storing the packets depends on this setting.
  if (keep_written_) {
    for (const Packet& packet : packets) {
      written_.emplace_back(Data::Copy(packet.data().view()),
                            packet.protocol_family());
    }
  }
  changed_.SignalAll();
  return true;
}

std::vector<Packet> InMemoryPacketFlow::TakeWrittenPackets() {
  base::MutexLock lock(mu_);
  // Leaves the list empty, so each packet is returned by only one call.
  return std::exchange(written_, {});
}

uint64_t InMemoryPacketFlow::packets_written() const {
  base::MutexLock lock(mu_);
  return packets_written_;
}

uint64_t InMemoryPacketFlow::write_calls() const {
  base::MutexLock lock(mu_);
  return write_calls_;
}

void InMemoryPacketFlow::set_keep_written_packets(bool keep) {
  base::MutexLock lock(mu_);
  keep_written_ = keep;
}

void InMemoryPacketFlow::FailWrites(int errno_value) {
  base::MutexLock lock(mu_);
  write_errno_ = errno_value;
}

bool InMemoryPacketFlow::AwaitPendingReads(size_t count,
                                           absl::Duration real_limit) const {
  base::MutexLock lock(mu_);
  // The predicate is rechecked under mu_ each time changed_ is signalled, and every path that
  // alters reads_ signals it.
  return changed_.WaitFor(mu_, real_limit, [&] {
    mu_.AssertHeld();
    return reads_.size() >= count;
  });
}

bool InMemoryPacketFlow::AwaitPacketsWritten(uint64_t count,
                                             absl::Duration real_limit) const {
  base::MutexLock lock(mu_);
  return changed_.WaitFor(mu_, real_limit, [&] {
    mu_.AssertHeld();
    return packets_written_ >= count;
  });
}

}  // namespace platform
