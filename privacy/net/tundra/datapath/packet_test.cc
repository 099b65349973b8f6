/*
 * Checks Packet's release rule with a probe whose callback bumps a counter and captures a shared
 * token. The counter shows that the callback ran, and the token shows that the callback object
 * itself was destroyed. Cases cover destruction, move construction, move assignment, packets
 * without a callback and a batch that reallocates.
 */
#include "privacy/net/tundra/datapath/packet.h"

#include <memory>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace privacy::tundra {
namespace {

// Counts releases, and notes whether the callback object itself (with what it
// captured) is gone.
struct ReleaseProbe {
  int releases = 0;
  std::weak_ptr<int> captured;

  // The lambda holds the only strong reference to the token, so |captured| expires exactly when
  // the callback object is destroyed. The lambda also holds this, so the probe must outlive every
  // packet given this cleanup.
  Packet::Cleanup MakeCleanup() {
    auto token = std::make_shared<int>(0);
    captured = token;
    return [this, token]() { ++releases; };
  }
  bool callback_destroyed() const { return captured.expired(); }
};

constexpr char kBytes[] = "\x45\x00\x00\x14";

TEST(PacketTest, DestructionReleasesOnceAndDestroysTheCallback) {
  ReleaseProbe probe;
  {
    Packet packet(kBytes, 4, IPProtocol::kIPv4, probe.MakeCleanup());
    EXPECT_EQ(packet.data(), absl::string_view(kBytes, 4));
    EXPECT_EQ(packet.protocol(), IPProtocol::kIPv4);
    EXPECT_EQ(probe.releases, 0);
    EXPECT_FALSE(probe.callback_destroyed());
  }
  EXPECT_EQ(probe.releases, 1);
  EXPECT_TRUE(probe.callback_destroyed());
}

TEST(PacketTest, MovingHandsOverTheRelease) {
  ReleaseProbe probe;
  auto source = std::make_unique<Packet>(kBytes, 4, IPProtocol::kIPv6,
                                         probe.MakeCleanup());
  Packet moved(std::move(*source));
  EXPECT_EQ(moved.data(), absl::string_view(kBytes, 4));
  EXPECT_EQ(moved.protocol(), IPProtocol::kIPv6);
  // The source keeps its protocol and views nothing.
  EXPECT_EQ(source->data().data(), nullptr);
  EXPECT_EQ(source->data().size(), 0u);
  EXPECT_EQ(source->protocol(), IPProtocol::kIPv6);

  // Destroying the moved-from source releases nothing; the callback lives on in |moved|.
  source.reset();
  EXPECT_EQ(probe.releases, 0);
  EXPECT_FALSE(probe.callback_destroyed());
}

TEST(PacketTest, MoveAssignmentReleasesTheOverwrittenPacketFirst) {
  ReleaseProbe overwritten;
  ReleaseProbe kept;
  Packet target(kBytes, 2, IPProtocol::kIPv4, overwritten.MakeCleanup());
  {
    Packet source(kBytes, 4, IPProtocol::kIPv6, kept.MakeCleanup());
    target = std::move(source);
    EXPECT_EQ(overwritten.releases, 1);
    EXPECT_TRUE(overwritten.callback_destroyed());
  }
  // The kept callback now belongs to |target|, which is still alive, so it has not run yet.
  EXPECT_EQ(kept.releases, 0);
  EXPECT_EQ(target.data().size(), 4u);
  EXPECT_EQ(target.protocol(), IPProtocol::kIPv6);
}

TEST(PacketTest, PacketsWithoutCleanupReleaseNothing) {
  Packet empty;
  EXPECT_TRUE(empty.data().empty());
  EXPECT_EQ(empty.protocol(), IPProtocol::kUnknown);
  // A null cleanup builds an empty callback, which Release skips.
  Packet no_callback(kBytes, 4, IPProtocol::kIPv4, nullptr);
  Packet moved(std::move(no_callback));
  EXPECT_EQ(moved.data().size(), 4u);
}

TEST(PacketTest, GrowingABatchMovesItsPackets) {
  ReleaseProbe probe;
  {
    PacketBatch batch;
    batch.emplace_back(kBytes, 4, IPProtocol::kIPv4, probe.MakeCleanup());
    // A hundred appends force reallocations that move the first packet each time; moved-from
    // packets release nothing, so the count stays 0 until |taken| is destroyed at the end of the
    // scope.
    for (int i = 0; i < 100; ++i)
      batch.emplace_back(kBytes, 1, IPProtocol::kIPv4, nullptr);
    EXPECT_EQ(probe.releases, 0);
    PacketBatch taken = std::move(batch);
    EXPECT_EQ(probe.releases, 0);
  }
  EXPECT_EQ(probe.releases, 1);
}

}  // namespace
}  // namespace privacy::tundra
