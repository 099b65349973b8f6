#include "privacy/net/tundra/datapath/ipsec/ipsec_packet_pool.h"

#include "absl/log/log.h"
#include "absl/time/clock.h"

namespace privacy::tundra::datapath::ipsec {

IpSecPacketPool::IpSecPacketPool(absl::Duration borrow_timeout)
    : borrow_timeout_(borrow_timeout), storage_(new IpSecPacket[kPoolSize]) {
  absl::MutexLock lock(&mutex_);
  free_list_.reserve(kPoolSize);
  for (int i = 0; i < kPoolSize; ++i) free_list_.push_back(&storage_[i]);
}

IpSecPacketPool::~IpSecPacketPool() {
  absl::MutexLock lock(&mutex_);
  while (free_list_.size() < static_cast<size_t>(kPoolSize)) {
    LOG(WARNING) << "IpSecPacketPool was destroyed with outstanding loans.";
    buffer_returned_.Wait(&mutex_);
  }
  LOG(WARNING) << "IpSecPacketPool has all packets returned.";
}

IpSecPacketPool::Loan IpSecPacketPool::Borrow() {
  absl::MutexLock lock(&mutex_);
  if (free_list_.empty()) {
    // The clock is read only when there is something to wait for: lending a
    // free buffer is on every packet's path.
    const absl::Time deadline = absl::Now() + borrow_timeout_;
    ++waiting_borrowers_;
    borrower_waits_.SignalAll();
    while (free_list_.empty()) {
      if (buffer_returned_.WaitWithDeadline(&mutex_, deadline) &&
          free_list_.empty()) {
        --waiting_borrowers_;
        return nullptr;
      }
    }
    --waiting_borrowers_;
  }
  IpSecPacket* const buffer = free_list_.back();
  free_list_.pop_back();
  return Loan(buffer, Returner{this});
}

void IpSecPacketPool::AwaitWaitingBorrowers(int count) {
  absl::MutexLock lock(&mutex_);
  while (waiting_borrowers_ < count) borrower_waits_.Wait(&mutex_);
}

void IpSecPacketPool::Return(IpSecPacket* buffer) {
  absl::MutexLock lock(&mutex_);
  free_list_.push_back(buffer);
  // Signalled under the lock: once the last buffer is back, the destructor may
  // free the pool as soon as it gets the lock, so nothing here may touch the
  // pool after releasing it.
  buffer_returned_.SignalAll();
}

}  // namespace privacy::tundra::datapath::ipsec
