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
  std::unique_lock<std::mutex> lock(mu_);
  reads_.push_back(std::move(completion));
  changed_.notify_all();
  DeliverLocked(lock);
}

void InMemoryPacketFlow::SendOutbound(std::vector<Packet> batch) {
  std::unique_lock<std::mutex> lock(mu_);
  batches_.push_back(std::move(batch));
  DeliverLocked(lock);
}

void InMemoryPacketFlow::DeliverLocked(std::unique_lock<std::mutex>& lock) {
  while (!reads_.empty() && !batches_.empty()) {
    queue_->Async([completion = std::move(reads_.front()),
                   batch = std::move(batches_.front())]() mutable {
      completion(std::move(batch));
    });
    reads_.pop_front();
    batches_.pop_front();
  }
  changed_.notify_all();
}

size_t InMemoryPacketFlow::pending_reads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reads_.size();
}

bool InMemoryPacketFlow::WritePacketObjects(absl::Span<const Packet> packets) {
  std::lock_guard<std::mutex> lock(mu_);
  if (write_errno_ != 0) {
    errno = write_errno_;
    return false;
  }
  ++write_calls_;
  packets_written_ += packets.size();
  if (keep_written_) {
    for (const Packet& packet : packets) {
      written_.emplace_back(Data::Copy(packet.data().view()),
                            packet.protocol_family());
    }
  }
  changed_.notify_all();
  return true;
}

std::vector<Packet> InMemoryPacketFlow::TakeWrittenPackets() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(written_, {});
}

uint64_t InMemoryPacketFlow::packets_written() const {
  std::lock_guard<std::mutex> lock(mu_);
  return packets_written_;
}

uint64_t InMemoryPacketFlow::write_calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return write_calls_;
}

void InMemoryPacketFlow::set_keep_written_packets(bool keep) {
  std::lock_guard<std::mutex> lock(mu_);
  keep_written_ = keep;
}

void InMemoryPacketFlow::FailWrites(int errno_value) {
  std::lock_guard<std::mutex> lock(mu_);
  write_errno_ = errno_value;
}

bool InMemoryPacketFlow::AwaitPendingReads(size_t count,
                                           absl::Duration real_limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, absl::ToChronoNanoseconds(real_limit),
                           [&] { return reads_.size() >= count; });
}

bool InMemoryPacketFlow::AwaitPacketsWritten(uint64_t count,
                                             absl::Duration real_limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, absl::ToChronoNanoseconds(real_limit),
                           [&] { return packets_written_ >= count; });
}

}  // namespace platform
