/*
 * Tests Encryptor and Decryptor, whose outputs hold buffers lent by their IpSecPacketPool until
 * those Packets are destroyed. The cases check the sealed datagram's size and SPI and that sealing
 * and opening round-trip, that creation errors pass through, how an exhausted pool drops or waits,
 * that failed calls keep no buffer, and that destroying a cryptor waits for packets held on
 * another thread. FillPool and ExpectExhaustion run the same exhaustion checks against both
 * cryptors, built through a factory lambda that takes the borrow timeout.
 */
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/datapath/ipsec/decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/encryptor.h"
#include "privacy/net/tundra/datapath/ipsec/esp_test_util.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_packet_pool.h"
#include "testing/log_capture.h"

namespace privacy::tundra::datapath::ipsec {
namespace {

using ::privacy::tundra::datapath::ipsec::testing::kTestUplinkSpi;
using ::privacy::tundra::datapath::ipsec::testing::MakeIpPacket;
using ::privacy::tundra::datapath::ipsec::testing::MirrorTransformParams;
using ::privacy::tundra::datapath::ipsec::testing::TestTransformParams;

// On a creation error this records a test failure and returns null rather than aborting the
// helper.
std::unique_ptr<Encryptor> MakeEncryptor(
    const TransformParams& params = TestTransformParams()) {
  absl::StatusOr<std::unique_ptr<Encryptor>> encryptor =
      Encryptor::Create(kTestUplinkSpi, params);
  EXPECT_TRUE(encryptor.ok()) << encryptor.status();
  return encryptor.ok() ? *std::move(encryptor) : nullptr;
}

std::unique_ptr<Decryptor> MakeDecryptor(
    const TransformParams& params = TestTransformParams()) {
  absl::StatusOr<std::unique_ptr<Decryptor>> decryptor =
      Decryptor::Create(params);
  EXPECT_TRUE(decryptor.ok()) << decryptor.status();
  return decryptor.ok() ? *std::move(decryptor) : nullptr;
}

Packet View(const std::string& bytes, IPProtocol protocol) {
  return Packet(bytes.data(), bytes.size(), protocol, nullptr);
}

TEST(PooledCryptorTest, OutputsAreTheDatagramAndThePlainPacket) {
  std::unique_ptr<Encryptor> encryptor = MakeEncryptor();
  // The egress side: opens with the client's uplink key.
  std::unique_ptr<Decryptor> egress =
      MakeDecryptor(MirrorTransformParams(TestTransformParams()));
  const std::string packet = MakeIpPacket(6, 40);

  absl::StatusOr<Packet> datagram =
      encryptor->Process(View(packet, IPProtocol::kIPv6));
  ASSERT_TRUE(datagram.ok()) << datagram.status();
  // 80 bytes for a 40-byte packet: padding k = (14 - 40) mod 16 = 6, ciphertext 40 + 6 + 2 = 48,
  // plus 8 header, 8 IV and 16 tag bytes.
  EXPECT_EQ(datagram->data().size(), 80u);
  // The datagram begins with the 4-byte SPI the encryptor was made with.
  EXPECT_EQ(datagram->data().substr(0, 4), "\x12\x34\x56\x78");
  EXPECT_EQ(datagram->protocol(), IPProtocol::kIPv6);

  // The decryptor built from the mirrored parameters opens with the key the encryptor sealed with,
  // giving back the original bytes and protocol.
  absl::StatusOr<Packet> opened = egress->Process(*datagram);
  ASSERT_TRUE(opened.ok()) << opened.status();
  EXPECT_EQ(opened->data(), packet);
  EXPECT_EQ(opened->protocol(), IPProtocol::kIPv6);
}

TEST(PooledCryptorTest, CreationErrorsPassThrough) {
  // A TransformParams set to the bridge case has no IPsec parameters, which both Create calls
  // reject.
  TransformParams bridge;
  bridge.mutable_bridge();
  EXPECT_EQ(Encryptor::Create(1, bridge).status(),
            absl::InvalidArgumentError(
                "TransformParams.IpSecTransformParams is null"));
  EXPECT_EQ(Decryptor::Create(bridge).status(),
            absl::InvalidArgumentError(
                "TransformParams.IpSecTransformParams is null"));
}

// Processes `input` until every buffer of `cryptor`'s pool is lent.
template <typename Cryptor>
std::vector<Packet> FillPool(Cryptor& cryptor, const std::string& input) {
  std::vector<Packet> alive;
  // Every output kept in `alive` keeps its buffer lent, so kPoolSize successful calls lend them
  // all.
  for (int i = 0; i < IpSecPacketPool::kPoolSize; ++i) {
    absl::StatusOr<Packet> output =
        cryptor.Process(View(input, IPProtocol::kIPv4));
    EXPECT_TRUE(output.ok()) << output.status();
    if (output.ok()) alive.push_back(*std::move(output));
  }
  return alive;
}

// `make(borrow_timeout)` makes the cryptor.
template <typename Cryptor, typename Make>
void ExpectExhaustion(Make make, const std::string& input,
                      const std::string& dropped_line) {
  {
    // A wait that runs out at once: the packet is dropped.
    std::unique_ptr<Cryptor> cryptor = make(absl::ZeroDuration());
    std::vector<Packet> alive = FillPool(*cryptor, input);
    vt_testing::ScopedLogCapture logs;
    // With a zero timeout Borrow returns an empty handle at once, and Process turns that into
    // ResourceExhausted and logs the drop.
    EXPECT_EQ(cryptor->Process(View(input, IPProtocol::kIPv4)).status(),
              absl::ResourceExhaustedError("packet pool is exhausted"));
    EXPECT_TRUE(logs.Contains(dropped_line));
  }
  {
    // A wait that never runs out here: a packet destroyed during it lets the
    // waiting call through.
    std::unique_ptr<Cryptor> cryptor = make(absl::Hours(1));
    std::vector<Packet> alive = FillPool(*cryptor, input);
    // Preset to an error so that a Process that never assigned would fail the check below.
    absl::StatusOr<Packet> rescued = absl::UnknownError("not run");
    std::thread caller(
        [&]() { rescued = cryptor->Process(View(input, IPProtocol::kIPv4)); });
    // Waits until the caller's Process is blocked in Borrow, so the buffer below comes back during
    // that wait and not before it.
    cryptor->pool().AwaitWaitingBorrowers(1);
    // Destroying the last output returns its buffer and wakes the blocked Borrow.
    alive.pop_back();
    caller.join();
    EXPECT_TRUE(rescued.ok()) << rescued.status();
  }
}

TEST(PooledCryptorTest, AnExhaustedPoolDropsThePacketOrLendsWhatComesBack) {
  // Sealed once here so that the downlink case has a datagram that its decryptor can open.
  const std::string packet = MakeIpPacket(4, 20);
  std::unique_ptr<Encryptor> sealer = MakeEncryptor();
  absl::StatusOr<Packet> sample =
      sealer->Process(View(packet, IPProtocol::kIPv4));
  ASSERT_TRUE(sample.ok());
  const std::string datagram(sample->data());
  {
    SCOPED_TRACE("uplink");
    ExpectExhaustion<Encryptor>(
        [](absl::Duration borrow_timeout) {
          // Dereferences the StatusOr, relying on creation succeeding with the test parameters.
          return *Encryptor::Create(kTestUplinkSpi, TestTransformParams(),
                                    borrow_timeout);
        },
        packet, "Dropping an uplink packet.");
  }
  {
    SCOPED_TRACE("downlink");
    ExpectExhaustion<Decryptor>(
        [](absl::Duration borrow_timeout) {
          return *Decryptor::Create(
              MirrorTransformParams(TestTransformParams()), borrow_timeout);
        },
        datagram, "Dropping a downlink packet.");
  }
}

TEST(PooledCryptorTest, FailuresLeaveEveryBufferFree) {
  std::unique_ptr<Encryptor> encryptor = MakeEncryptor();
  std::unique_ptr<Decryptor> decryptor = MakeDecryptor();
  // 1391 is one byte above kMaxPlaintextPacketSize, so sealing fails.
  const std::string too_large = MakeIpPacket(4, 1391);
  // Bytes that fail authentication when opened.
  const std::string garbage(64, 'x');
  // Ten failures beyond kPoolSize: if a failed call kept its buffer, the pool would run out and
  // the message would turn into the exhaustion error.
  for (int i = 0; i < IpSecPacketPool::kPoolSize + 10; ++i) {
    EXPECT_EQ(encryptor->Process(View(too_large, IPProtocol::kIPv4))
                  .status()
                  .message(),
              "Input packet is too large to be encrypted");
    EXPECT_EQ(decryptor->Process(View(garbage, IPProtocol::kUnknown))
                  .status()
                  .message(),
              "EVP_AEAD_CTX_open failed");
  }
  std::vector<Packet> alive;
  const std::string packet = MakeIpPacket(4, 20);
  // All kPoolSize buffers can still be lent at once after the failures.
  for (int i = 0; i < IpSecPacketPool::kPoolSize; ++i) {
    absl::StatusOr<Packet> output =
        encryptor->Process(View(packet, IPProtocol::kIPv4));
    ASSERT_TRUE(output.ok()) << i << ": " << output.status();
    alive.push_back(*std::move(output));
  }
}

TEST(PooledCryptorTest, DestructionWaitsForPacketsOnOtherThreads) {
  vt_testing::ScopedLogCapture logs;
  std::unique_ptr<Encryptor> encryptor = MakeEncryptor();
  const std::string packet = MakeIpPacket(4, 20);
  absl::StatusOr<Packet> datagram =
      encryptor->Process(View(packet, IPProtocol::kIPv4));
  ASSERT_TRUE(datagram.ok());

  absl::Notification release;
  // The datagram moves into the holder thread and is destroyed there, so its buffer goes back on a
  // thread other than the destroyer's.
  std::thread holder([held = *std::move(datagram), &release]() mutable {
    release.WaitForNotification();
    Packet gone = std::move(held);
  });
  absl::Notification destroyed;
  // Blocks in the pool's destructor until the held datagram is destroyed.
  std::thread destroyer([&]() {
    encryptor.reset();
    destroyed.Notify();
  });
  ASSERT_TRUE(
      logs.WaitForLine("IpSecPacketPool was destroyed with outstanding loans.",
                       absl::Seconds(60)));
  // The destructor has logged its wait but has not finished.
  EXPECT_FALSE(destroyed.HasBeenNotified());
  // Lets the holder drop the datagram, which returns the buffer and lets the destroyer finish.
  release.Notify();
  holder.join();
  destroyer.join();
  EXPECT_TRUE(destroyed.HasBeenNotified());
}

}  // namespace
}  // namespace privacy::tundra::datapath::ipsec
