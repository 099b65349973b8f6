/*
 * Tests the forwarder against in-memory pipes and a cryptor that prefixes a tag, so every outcome
 * shows as plain strings. The fixture owns one set of collaborators for the single-scenario tests
 * and stops its forwarder on teardown. The event table builds a fresh set per row but shares the
 * fixture's looper. Notifications are read only after a marker task posted to that looper has run,
 * so every notification posted before it has been delivered.
 */
#include "privacy/net/tundra/datapath/packet_forwarder.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/datapath/in_memory_packet_pipe.h"
#include "privacy/net/tundra/utils/looper.h"
#include "testing/log_capture.h"

namespace privacy::tundra::datapath {
namespace {

using ::privacy::tundra::datapath::testing::InMemoryPacketPipe;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Prefixes each packet with a tag. "exhausted" and "fail" fail as a pooled
// cryptor would; the output owns its bytes through its cleanup callback.
class TaggingCryptor : public CryptorInterface {
 public:
  explicit TaggingCryptor(std::string tag) : tag_(std::move(tag)) {}

  // Example: with tag "sealed", payload "a" becomes a heap string "sealed:a" whose cleanup deletes
  // it, so destroying the returned packet frees those bytes; the input's protocol is carried over.
  absl::StatusOr<Packet> Process(const Packet& packet) override {
    // "exhausted" yields ResourceExhausted, which the forwarder treats as a drop; "fail" yields
    // Internal with text such as "INTERNAL: sealed failed", which it treats as an error.
    if (packet.data() == "exhausted")
      return absl::ResourceExhaustedError("packet pool is exhausted");
    if (packet.data() == "fail")
      return absl::InternalError(absl::StrCat(tag_, " failed"));
    auto* bytes = new std::string(absl::StrCat(tag_, ":", packet.data()));
    return Packet(bytes->data(), bytes->size(), packet.protocol(),
                  [bytes]() { delete bytes; });
  }

 private:
  const std::string tag_;
};

// Records the forwarder's notifications as text, in order.
class RecordingReceiver : public PacketForwarder::NotificationInterface {
 public:
  // Events read like "Failed ABORTED: sendmmsg"; the mutex lets the looper thread add events while
  // the test thread copies them.
  void PacketForwarderFailed(const absl::Status& status) override {
    Add(absl::StrCat("Failed ", status.ToString()));
  }
  void PacketForwarderPermanentFailure(const absl::Status& status) override {
    Add(absl::StrCat("PermanentFailure ", status.ToString()));
  }
  void PacketForwarderConnected() override { Add("Connected"); }

  std::vector<std::string> events() const {
    absl::MutexLock lock(&mutex_);
    return events_;
  }

 private:
  void Add(std::string event) {
    absl::MutexLock lock(&mutex_);
    events_.push_back(std::move(event));
  }
  mutable absl::Mutex mutex_;
  std::vector<std::string> events_ ABSL_GUARDED_BY(mutex_);
};

class PacketForwarderTest : public ::testing::Test {
 protected:
  PacketForwarderTest()
      : forwarder_(&encryptor_, &decryptor_, &tunnel_, &network_, &looper_,
                   &receiver_) {}

  // Runs before any member is destroyed; in tests that already stopped the forwarder, this second
  // Stop only logs.
  ~PacketForwarderTest() override { forwarder_.Stop(); }

  // Waits until every notification posted so far has been delivered.
  std::vector<std::string> Notifications() {
    absl::Notification drained;
    looper_.Post([&drained]() { drained.Notify(); });
    drained.WaitForNotification();
    return receiver_.events();
  }

  DatapathDebugInfo DebugInfo() {
    DatapathDebugInfo info;
    forwarder_.GetDebugInfo(&info);
    return info;
  }

  // Reduces the sink's write records to their payload text, in write order.
  static std::vector<std::string> Bytes(
      const std::vector<InMemoryPacketPipe::Written>& written) {
    std::vector<std::string> bytes;
    for (const auto& packet : written) bytes.push_back(packet.bytes);
    return bytes;
  }

  TaggingCryptor encryptor_{"sealed"};
  TaggingCryptor decryptor_{"opened"};
  InMemoryPacketPipe tunnel_{"tunnel"};
  InMemoryPacketPipe network_{"network"};
  utils::LooperThread looper_{"Session Looper 0"};
  RecordingReceiver receiver_;
  // Declared last, so it is built from the addresses of the members above and destroyed before any
  // of them.
  PacketForwarder forwarder_;
};

struct Event {
  std::string name;
  bool from_tunnel;                // which pipe delivers the batch
  absl::Status read_status;        // non-OK: a read failure with an empty batch
  std::vector<std::string> batch;  // payloads of the batch
  absl::Status write_status;       // what the other pipe's write answers
  // What the handler must return; the source pipe keeps reading exactly when this is true.
  bool handler_result;
  std::vector<std::string> written;  // what reaches the other pipe (nothing
                                     // written when empty and not expected)
  bool expect_write;
  std::vector<std::string> notifications;
  std::string log_line;  // a line that must be logged, if any
  // Counters afterwards: uplink read, downlink read, uplink dropped, downlink
  // dropped, decryption errors.
  std::vector<int64_t> counters;
};

TEST_F(PacketForwarderTest, EventTable) {
  // One row per branch of the two handlers. Example: "uplink out of buffers midway" seals "a",
  // hits "exhausted", writes nothing and ends with counters {1, 0, 1, 0, 0}: one uplink batch
  // read, one dropped, and "b" never processed. "empty downlink batch" writes an empty batch,
  // which still counts as connected.
  const std::vector<Event> events = {
      {"uplink batch",
       true,
       absl::OkStatus(),
       {"a", "b"},
       absl::OkStatus(),
       true,
       {"sealed:a", "sealed:b"},
       true,
       {},
       "",
       {1, 0, 0, 0, 0}},
      {"tunnel read error",
       true,
       absl::UnavailableError("utun gone"),
       {},
       absl::OkStatus(),
       false,
       {},
       false,
       {"PermanentFailure UNAVAILABLE: utun gone"},
       "Read device pipe error: UNAVAILABLE: utun gone",
       {0, 0, 0, 0, 0}},
      {"uplink out of buffers midway",
       true,
       absl::OkStatus(),
       {"a", "exhausted", "b"},
       absl::OkStatus(),
       true,
       {},
       false,
       {},
       "",
       {1, 0, 1, 0, 0}},
      {"sealing error",
       true,
       absl::OkStatus(),
       {"a", "fail"},
       absl::OkStatus(),
       false,
       {},
       false,
       {"PermanentFailure INTERNAL: sealed failed"},
       "Encryption error status: INTERNAL: sealed failed",
       {1, 0, 0, 0, 0}},
      {"network write error",
       true,
       absl::OkStatus(),
       {"a"},
       absl::AbortedError("sendmmsg"),
       false,
       {},
       false,
       {"Failed ABORTED: sendmmsg"},
       "Write network pipe error: ABORTED: sendmmsg",
       {1, 0, 0, 0, 0}},
      {"network read error",
       false,
       absl::UnavailableError("socket gone"),
       {},
       absl::OkStatus(),
       false,
       {},
       false,
       {"Failed UNAVAILABLE: socket gone"},
       "Read network pipe error: UNAVAILABLE: socket gone",
       {0, 0, 0, 0, 0}},
      {"downlink batch",
       false,
       absl::OkStatus(),
       {"x", "y"},
       absl::OkStatus(),
       true,
       {"opened:x", "opened:y"},
       true,
       {"Connected"},
       "is connected.",
       {0, 1, 0, 0, 0}},
      {"empty downlink batch counts as connected",
       false,
       absl::OkStatus(),
       {},
       absl::OkStatus(),
       true,
       {},
       true,
       {"Connected"},
       "",
       {0, 1, 0, 0, 0}},
      {"bad datagram in the middle",
       false,
       absl::OkStatus(),
       {"x", "fail", "y"},
       absl::OkStatus(),
       true,
       {},
       false,
       {},
       "Decryption error status: INTERNAL: opened failed",
       {0, 1, 0, 0, 1}},
      {"downlink out of buffers",
       false,
       absl::OkStatus(),
       {"x", "exhausted"},
       absl::OkStatus(),
       true,
       {},
       false,
       {},
       "",
       {0, 1, 0, 1, 0}},
      {"tunnel write error",
       false,
       absl::OkStatus(),
       {"x"},
       absl::ResourceExhaustedError("utun full"),
       false,
       {},
       false,
       {"PermanentFailure RESOURCE_EXHAUSTED: utun full"},
       "Write device pipe error: RESOURCE_EXHAUSTED: utun full",
       {0, 1, 0, 0, 0}},
  };
  // Fresh cryptors, pipes, receiver and forwarder per row start every counter and notification
  // list at zero; only the fixture's looper is shared.
  for (const Event& event : events) {
    SCOPED_TRACE(event.name);
    TaggingCryptor encryptor("sealed");
    TaggingCryptor decryptor("opened");
    InMemoryPacketPipe tunnel("tunnel");
    InMemoryPacketPipe network("network");
    RecordingReceiver receiver;
    PacketForwarder forwarder(&encryptor, &decryptor, &tunnel, &network,
                              &looper_, &receiver);
    forwarder.Start();
    InMemoryPacketPipe& source = event.from_tunnel ? tunnel : network;
    InMemoryPacketPipe& sink = event.from_tunnel ? network : tunnel;
    // Set before delivery, because the handler writes to the sink within the delivery call.
    sink.SetWriteStatus(event.write_status);

    // Started after Start, so only lines logged by the delivery are captured.
    vt_testing::ScopedLogCapture logs;
    // A failed read is delivered with an empty batch, as the pipe contract requires.
    std::optional<bool> result = event.read_status.ok()
                                     ? source.DeliverBytes(event.batch)
                                     : source.Deliver(event.read_status, {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, event.handler_result);
    // Returning false ends delivery, so the source's reading state follows the handler's result.
    EXPECT_EQ(source.reading(), event.handler_result);
    if (event.expect_write) {
      ASSERT_EQ(sink.written_batches().size(), 1u);
      EXPECT_EQ(Bytes(sink.written()), event.written);
    } else if (event.write_status.ok()) {
      EXPECT_THAT(sink.written_batches(), IsEmpty());
    }
    // Drains the shared looper so the notifications posted by this row have been delivered.
    absl::Notification drained;
    looper_.Post([&drained]() { drained.Notify(); });
    drained.WaitForNotification();
    EXPECT_EQ(receiver.events(), event.notifications);
    if (!event.log_line.empty()) {
      EXPECT_TRUE(logs.Contains(event.log_line)) << event.log_line;
    }

    DatapathDebugInfo info;
    forwarder.GetDebugInfo(&info);
    // Same order as the Event counters field.
    EXPECT_EQ(std::vector<int64_t>(
                  {info.uplink_packets_read(), info.downlink_packets_read(),
                   info.uplink_packets_dropped(),
                   info.downlink_packets_dropped(), info.decryption_errors()}),
              event.counters);
    // Stops this row's forwarder before its pipes, cryptors and receiver leave scope.
    forwarder.Stop();
  }
}

// Two downlink batches post Connected only once. Counters count handler calls, so three packets in
// one uplink batch count 1. The pipes' writes_completed show one network write and two tunnel
// writes.
TEST_F(PacketForwarderTest, ConnectedIsPostedOnceAndCountersCountBatches) {
  forwarder_.Start();
  EXPECT_EQ(network_.DeliverBytes({"x"}), true);
  EXPECT_EQ(network_.DeliverBytes({"y", "z"}), true);
  EXPECT_EQ(tunnel_.DeliverBytes({"a", "b", "c"}), true);
  EXPECT_THAT(Notifications(), ElementsAre("Connected"));
  EXPECT_THAT(Bytes(tunnel_.written()),
              ElementsAre("opened:x", "opened:y", "opened:z"));
  DatapathDebugInfo info = DebugInfo();
  EXPECT_EQ(info.downlink_packets_read(), 2);
  EXPECT_EQ(info.uplink_packets_read(), 1);
  EXPECT_EQ(info.network_pipe().writes_completed(), 1);
  EXPECT_EQ(info.device_pipe().writes_completed(), 2);
}

// GetDebugInfo sets every counter even at zero and asks for both pipe sub-records, so all those
// fields are present; tunnel_write_errors is never set by it and stays absent.
TEST_F(PacketForwarderTest, DebugInfoOfANewForwarder) {
  DatapathDebugInfo info = DebugInfo();
  EXPECT_TRUE(info.has_uplink_packets_read());
  EXPECT_TRUE(info.has_downlink_packets_read());
  EXPECT_TRUE(info.has_uplink_packets_dropped());
  EXPECT_TRUE(info.has_downlink_packets_dropped());
  EXPECT_TRUE(info.has_decryption_errors());
  EXPECT_EQ(info.uplink_packets_read() + info.downlink_packets_read() +
                info.uplink_packets_dropped() +
                info.downlink_packets_dropped() + info.decryption_errors(),
            0);
  EXPECT_TRUE(info.has_network_pipe());
  EXPECT_TRUE(info.has_device_pipe());
  EXPECT_FALSE(info.has_tunnel_write_errors());
}

TEST_F(PacketForwarderTest, StartAndStopHappenOnce) {
  vt_testing::ScopedLogCapture logs;
  forwarder_.Start();
  EXPECT_TRUE(logs.Contains(
      "Starting PacketForwarder with tunnel=InMemoryPacketPipe[tunnel], "
      "network=InMemoryPacketPipe[network]"));
  forwarder_.Start();
  EXPECT_TRUE(logs.Contains("PacketForwarder has already started"));
  EXPECT_TRUE(forwarder_.is_started());

  // Stop stops reading on the tunnel pipe and closes the network pipe; afterwards neither pipe is
  // reading.
  forwarder_.Stop();
  EXPECT_TRUE(forwarder_.is_shutdown());
  // The tunnel pipe is only stopped (it outlives the forwarder); the network
  // pipe is closed.
  EXPECT_EQ(tunnel_.stop_reading_calls(), 1);
  EXPECT_EQ(tunnel_.close_calls(), 0);
  EXPECT_EQ(network_.close_calls(), 1);
  EXPECT_FALSE(tunnel_.reading());
  EXPECT_FALSE(network_.reading());

  logs.Clear();
  // A second Stop only logs: neither pipe is called again.
  forwarder_.Stop();
  EXPECT_TRUE(logs.Contains("PacketForwarder has already shut down."));
  EXPECT_EQ(tunnel_.stop_reading_calls(), 1);
  EXPECT_EQ(network_.close_calls(), 1);
  // Start after Stop only logs, so no handler is registered and the tunnel stays not reading.
  forwarder_.Start();
  EXPECT_FALSE(tunnel_.reading());
}

// The tunnel refuses to stop and keeps calling its handler after Stop. The handler finds the Core
// stopped and returns false before reaching the encryptor or any notification.
TEST_F(PacketForwarderTest, AHandlerCalledAfterStopTouchesNothing) {
  tunnel_.SetStopReadingStatus(absl::FailedPreconditionError("cannot stop"));
  forwarder_.Start();
  vt_testing::ScopedLogCapture logs;
  forwarder_.Stop();
  EXPECT_TRUE(logs.Contains(
      "Cannot stop reading on tunnel pipe: FAILED_PRECONDITION: cannot stop"));
  // The tunnel pipe still delivers: the stopped forwarder ends delivery and
  // seals nothing.
  EXPECT_EQ(tunnel_.DeliverBytes({"a"}), false);
  EXPECT_THAT(network_.written_batches(), IsEmpty());
  EXPECT_THAT(Notifications(), IsEmpty());
}

}  // namespace
}  // namespace privacy::tundra::datapath
