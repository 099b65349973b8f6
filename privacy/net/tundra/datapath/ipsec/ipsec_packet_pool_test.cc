#include "privacy/net/tundra/datapath/ipsec/ipsec_packet_pool.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace privacy::tundra::datapath::ipsec {
namespace {

std::vector<IpSecPacketPool::Loan> BorrowAll(IpSecPacketPool& pool) {
  std::vector<IpSecPacketPool::Loan> loans;
  for (int i = 0; i < IpSecPacketPool::kPoolSize; ++i) {
    loans.push_back(pool.Borrow());
    EXPECT_NE(loans.back(), nullptr);
  }
  return loans;
}

TEST(IpSecPacketPoolTest, LendsTheMostRecentlyReturnedBufferFirst) {
  IpSecPacketPool pool;
  IpSecPacketPool::Loan first = pool.Borrow();
  IpSecPacketPool::Loan second = pool.Borrow();
  // A new pool lends from the end of its storage: the last buffer, then the one
  // before it.
  EXPECT_EQ(second.get() + 1, first.get());
  IpSecPacket* const returned = first.get();
  first.reset();
  EXPECT_EQ(pool.Borrow().get(), returned);
}

TEST(IpSecPacketPoolTest, LendsEveryBufferOnceThenGivesUpAfterTheTimeout) {
  IpSecPacketPool pool;
  std::vector<IpSecPacketPool::Loan> loans = BorrowAll(pool);
  std::vector<IpSecPacket*> buffers;
  for (const auto& loan : loans) buffers.push_back(loan.get());
  std::sort(buffers.begin(), buffers.end());
  EXPECT_EQ(std::unique(buffers.begin(), buffers.end()), buffers.end());
  EXPECT_EQ(buffers.back() - buffers.front(),
            IpSecPacketPool::kPoolSize - 1);  // one contiguous allocation

  // An exhausted pool gives up once its wait runs out (at once here).
  IpSecPacketPool impatient(absl::ZeroDuration());
  std::vector<IpSecPacketPool::Loan> all = BorrowAll(impatient);
  EXPECT_EQ(impatient.Borrow(), nullptr);
  all.pop_back();
  EXPECT_NE(impatient.Borrow(), nullptr);
}

TEST(IpSecPacketPoolTest, ABufferReturnedDuringTheWaitIsLent) {
  // A wait long enough never to run out here: the buffer comes back during it.
  IpSecPacketPool pool(absl::Hours(1));
  std::vector<IpSecPacketPool::Loan> loans = BorrowAll(pool);
  IpSecPacket* const returned = loans.back().get();
  IpSecPacketPool::Loan rescued;
  std::thread borrower([&]() { rescued = pool.Borrow(); });
  pool.AwaitWaitingBorrowers(1);
  loans.pop_back();
  borrower.join();
  EXPECT_EQ(rescued.get(), returned);
}

TEST(IpSecPacketPoolTest, DestructionWaitsForOutstandingLoans) {
  vt_testing::ScopedLogCapture logs;
  auto pool = std::make_unique<IpSecPacketPool>();
  IpSecPacketPool::Loan loan = pool->Borrow();
  absl::Notification destroyed;
  std::thread destroyer([&]() {
    pool.reset();
    destroyed.Notify();
  });
  ASSERT_TRUE(
      logs.WaitForLine("IpSecPacketPool was destroyed with outstanding loans.",
                       absl::Seconds(60)));
  EXPECT_FALSE(destroyed.HasBeenNotified());
  loan.reset();  // on this thread, not the destroyer's
  destroyer.join();
  EXPECT_TRUE(logs.Contains("IpSecPacketPool has all packets returned."));
}

}  // namespace
}  // namespace privacy::tundra::datapath::ipsec
