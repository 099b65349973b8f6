/*
 * Tests the mapping from IP version to protocol family, Data's shared copies and non-owning views,
 * and the in-memory packet flow: batches read in the order sent, reads that wait for a send,
 * writes that copy their bytes, and refused writes.
 */
#include <errno.h>

#include <mutex>
#include <vector>

#include "gtest/gtest.h"
#include "platform/dispatch/semaphore.h"
#include "platform/network_extension/in_memory_packet_flow.h"
#include "platform/network_extension/packet.h"

namespace platform {
namespace {

// An upper bound on each wait, so a missing completion fails the test instead of hanging it.
constexpr absl::Duration kLimit = absl::Seconds(30);

Packet IPv4Packet(const std::string& tail) {
  return Packet(Data::Copy("\x45" + tail), kProtocolFamilyIPv4);
}

TEST(PacketTest, FamilyFollowsTheIpVersionInThePlatformsNumbering) {
  EXPECT_EQ(ProtocolFamilyOfIpPacket(Data::Copy("\x45\x00")), 2);
  EXPECT_EQ(ProtocolFamilyOfIpPacket(Data::Copy("\x60\x00")), 30);
  EXPECT_EQ(ProtocolFamilyOfIpPacket(Data::Copy("\x10\x00")), 0);
  EXPECT_EQ(ProtocolFamilyOfIpPacket(Data()), 0);
  EXPECT_EQ(Packet(Data::Copy("abc"), kProtocolFamilyIPv6).description(),
            "Packet(family=30, length=3)");
}

TEST(DataTest, CopiesShareTheBytesAndViewsOwnNothing) {
  Data owned = Data::Copy("bytes");
  Data copy = owned;
  EXPECT_EQ(copy.bytes(), owned.bytes());
  EXPECT_EQ(copy, Data::Copy("bytes"));
  const char raw[] = "raw";
  Data view = Data::NoCopy(raw, 3);
  EXPECT_EQ(view.owner(), nullptr);
  EXPECT_EQ(view.view(), "raw");
}

class InMemoryPacketFlowTest : public ::testing::Test {
 protected:
  // Asks for one batch and waits for it.
  std::vector<Packet> ReadOne() {
    Semaphore done;
    std::vector<Packet> got;
    flow_->ReadPacketObjects([&, done](std::vector<Packet> packets) {
      got = std::move(packets);
      done.Signal();
    });
    EXPECT_TRUE(done.Wait(kLimit));
    return got;
  }

  std::shared_ptr<InMemoryPacketFlow> flow_ = InMemoryPacketFlow::Create();
};

TEST_F(InMemoryPacketFlowTest, EachReadGetsOneBatchInOrderEmptyOnesToo) {
  flow_->SendOutbound({IPv4Packet("a"), IPv4Packet("b")});
  // An empty batch is still a batch: the second read gets it, empty.
  flow_->SendOutbound({});
  flow_->SendOutbound({IPv4Packet("c")});
  std::vector<Packet> first = ReadOne();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].data().view(),
            "\x45"
            "a");
  EXPECT_EQ(first[1].protocol_family(), kProtocolFamilyIPv4);
  EXPECT_TRUE(ReadOne().empty());
  EXPECT_EQ(ReadOne().size(), 1u);
}

TEST_F(InMemoryPacketFlowTest, ReadWaitsForTheDeviceToSend) {
  Semaphore done;
  flow_->ReadPacketObjects([done](std::vector<Packet>) { done.Signal(); });
  // Waiting until the read is registered makes the zero-time check below test delivery, not a race
  // with the read call.
  ASSERT_TRUE(flow_->AwaitPendingReads(1));
  EXPECT_FALSE(done.Wait(absl::ZeroDuration()));
  flow_->SendOutbound({IPv4Packet("late")});
  EXPECT_TRUE(done.Wait(kLimit));
  EXPECT_EQ(flow_->pending_reads(), 0u);
}

TEST_F(InMemoryPacketFlowTest, WritesAreCopiedAndCanBeRefused) {
  std::string bytes = "\x60payload";
  const std::vector<Packet> packets = {
      Packet(Data::NoCopy(bytes.data(), bytes.size()), kProtocolFamilyIPv6)};
  ASSERT_TRUE(flow_->WritePacketObjects(packets));
  // Changing the caller's buffer after the write shows the flow kept its own copy.
  bytes[1] = 'X';  // the caller's buffer is reused at once
  std::vector<Packet> written = flow_->TakeWrittenPackets();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].data().view(), "\x60payload");
  EXPECT_EQ(written[0].protocol_family(), kProtocolFamilyIPv6);

  // After FailWrites, a write returns false with errno set. The counters stay at one, so the
  // refused write counts neither a packet nor a call.
  flow_->FailWrites(ENOBUFS);
  errno = 0;
  EXPECT_FALSE(flow_->WritePacketObjects(packets));
  EXPECT_EQ(errno, ENOBUFS);
  EXPECT_EQ(flow_->packets_written(), 1u);
  EXPECT_EQ(flow_->write_calls(), 1u);
}

}  // namespace
}  // namespace platform
