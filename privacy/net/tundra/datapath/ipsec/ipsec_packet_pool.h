#ifndef PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_PACKET_POOL_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_PACKET_POOL_H_

#include <memory>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_packet.h"

namespace privacy::tundra::datapath::ipsec {

// Lends fixed IpSecPacket buffers to packets that outlive the call that filled
// them. A buffer goes back by itself when its handle is destroyed, on whatever
// thread that happens.
//
// The storage is one allocation that never moves or grows. The pool must
// outlive every handle it lent: its destructor waits until all buffers are
// back, so it must not run on a thread that still holds one.
class IpSecPacketPool {
 private:
  // Puts a lent buffer back into its pool.
  struct Returner {
    IpSecPacketPool* pool;
    void operator()(IpSecPacket* buffer) const { pool->Return(buffer); }
  };

 public:
  // A lent buffer. Unique, so that lending allocates nothing: the handle is
  // the buffer's address and its pool's.
  using Loan = std::unique_ptr<IpSecPacket, Returner>;

  static constexpr int kPoolSize = 400;
  // How long Borrow waits for a buffer to come back before giving up.
  static constexpr absl::Duration kBorrowTimeout = absl::Milliseconds(50);

  // `borrow_timeout` other than kBorrowTimeout is for tests that drive a wait
  // for a buffer step by step.
  explicit IpSecPacketPool(absl::Duration borrow_timeout = kBorrowTimeout);
  ~IpSecPacketPool();

  IpSecPacketPool(const IpSecPacketPool&) = delete;
  IpSecPacketPool& operator=(const IpSecPacketPool&) = delete;

  // A handle to a free buffer, the most recently returned first; an empty
  // handle when none came free within kBorrowTimeout.
  Loan Borrow();

  // Blocks until `count` Borrow calls wait for a buffer: for tests that return
  // one during such a wait.
  void AwaitWaitingBorrowers(int count);

 private:
  // Puts |buffer| back and wakes every waiter.
  void Return(IpSecPacket* buffer);

  const absl::Duration borrow_timeout_;
  absl::Mutex mutex_;
  absl::CondVar buffer_returned_;
  absl::CondVar borrower_waits_;
  int waiting_borrowers_ ABSL_GUARDED_BY(mutex_) = 0;
  const std::unique_ptr<IpSecPacket[]> storage_;
  // A stack whose top is the last element.
  std::vector<IpSecPacket*> free_list_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace privacy::tundra::datapath::ipsec

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_PACKET_POOL_H_
