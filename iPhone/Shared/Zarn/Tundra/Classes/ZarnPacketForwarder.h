#ifndef IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNPACKETFORWARDER_H_
#define IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNPACKETFORWARDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "absl/types/span.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnObservedUDPSessionState.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/data.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/network_extension/packet_tunnel_flow.h"
#include "platform/network_extension/udp_session.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_encryptor.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra {

// What a ZarnPacketForwarder reports to its data path, always by a task posted
// to the data path's looper, at most one failure per forwarder.
class PacketForwarderNotificationInterface {
 public:
  virtual ~PacketForwarderNotificationInterface() = default;
  // The forwarder failed and stopped; a new one may work.
  virtual void PacketForwarderFailed(const absl::Status& status) = 0;
  // The forwarder failed in a way that a new one will not mend.
  virtual void PacketForwarderPermanentFailure(const absl::Status& status) = 0;
  // The first datagram batch arrived from the egress.
  virtual void PacketForwarderConnected() = 0;
  // The platform offers a better path; `session` is a new, upgraded session to
  // the same egress, handed over untouched. The forwarder has stopped.
  virtual void PacketForwarderHasBetterPath(
      std::shared_ptr<platform::UDPSession> session) = 0;
};

}  // namespace privacy::tundra

// Moves the device's packets both ways on the default data path. Uplink: it
// reads batches of outbound IP packets from the tunnel's packet flow, seals
// each as an ESP datagram (in parallel on the high-priority global queue, or on
// the serial "com.vantor.zarn.ipsec-encrypt" queue when uplink parallelism is
// off) and writes the batch to the UDP session with one call; the next read
// starts when that write completes. Downlink: batches of datagrams from the
// session are opened in parallel and written to the flow.
//
// One forwarder serves one UDP session with one key set and one uplink SPI; it
// is started once, stopped once and never restarted. It works in fixed buffer
// arrays (128 uplink, 64 downlink slots) and hands the platform non-owning
// views of them; the flow and the session copy what they are given before
// their calls return.
//
// Every callback it hands to the platform holds it weakly and does nothing once
// it is gone; the sealing and opening tasks share its buffers and cryptors, so
// tasks that a timed-out wait left behind never write into freed memory.
//
// Time-outs run on the dispatch clock current at construction
// (platform::DefaultClock()), so tests can run them on virtual time.
class ZarnPacketForwarder
    : public std::enable_shared_from_this<ZarnPacketForwarder> {
 public:
  // Batch limits: packets beyond them are dropped and counted.
  static constexpr size_t kMaxUplinkPackets = 128;
  static constexpr size_t kMaxDownlinkDatagrams = 64;
  // How long the sealing or opening of one batch may take.
  static constexpr absl::Duration kBatchCryptoTimeout = absl::Seconds(60);
  static constexpr double kDefaultSessionReadyTimeout = 60.0;
  static constexpr double kDefaultSessionWriteTimeout = 5.0;
  static constexpr char kEncryptionQueueLabel[] =
      "com.vantor.zarn.ipsec-encrypt";

  // initWithConfig:encryptor:decryptor:packetTunnelFlow:session:notification:
  // notificationLooper:. Takes over the cryptors; reads only the uplink
  // parallelism switch of `config`. Starts observing the session's
  // `hasBetterPath` and `state`. `notification` and `notificationLooper` are
  // borrowed and must outlive every task posted to the looper. A null flow or
  // session is inert (reads nothing, refuses writes, never becomes ready).
  static std::shared_ptr<ZarnPacketForwarder> Create(
      const privacy::tundra::TundraConfig& config,
      std::unique_ptr<privacy::tundra::datapath::ipsec::IpSecEncryptor>
          encryptor,
      std::unique_ptr<privacy::tundra::datapath::ipsec::IpSecDecryptor>
          decryptor,
      std::shared_ptr<platform::PacketTunnelFlow> packetTunnelFlow,
      std::shared_ptr<platform::UDPSession> session,
      privacy::tundra::PacketForwarderNotificationInterface* notification,
      privacy::tundra::utils::LooperThread* notificationLooper);

  // Stops observing the session.
  ~ZarnPacketForwarder();

  ZarnPacketForwarder(const ZarnPacketForwarder&) = delete;
  ZarnPacketForwarder& operator=(const ZarnPacketForwarder&) = delete;

  // startWithSessionReadyTimeout: with 60 s and 5 s.
  void start();
  // Waits (blocking the caller) until the session is ready, has failed, or
  // `sessionReadyTimeout` seconds have passed, or until stop; a failure is
  // reported (not permanent) and nothing starts. Otherwise starts the uplink
  // loop, whose batch writes must complete within `sessionWriteTimeout`
  // seconds, and the downlink handler.
  void startWithSessionReadyTimeout(double sessionReadyTimeout,
                                    double sessionWriteTimeout);
  // Marks the forwarder stopped and cancels the session; a start waiting for
  // the session returns. Reports nothing, now or later.
  void stop();

  // Copies the six counters (packets, not batches) into `debugInfo`.
  void collectDebugInfo(privacy::tundra::DatapathDebugInfo* debugInfo) const;

  // "<ZarnPacketForwarder: 0x...; session=<UDPSession: ...>>"
  std::string description() const;

 private:
  // What the sealing and opening tasks touch: the cryptors, the slot arrays
  // and the counters.
  struct Shared;

  ZarnPacketForwarder(
      const privacy::tundra::TundraConfig& config,
      std::unique_ptr<privacy::tundra::datapath::ipsec::IpSecEncryptor>
          encryptor,
      std::unique_ptr<privacy::tundra::datapath::ipsec::IpSecDecryptor>
          decryptor,
      std::shared_ptr<platform::PacketTunnelFlow> packetTunnelFlow,
      std::shared_ptr<platform::UDPSession> session,
      privacy::tundra::PacketForwarderNotificationInterface* notification,
      privacy::tundra::utils::LooperThread* notificationLooper);
  // The part of construction that needs weak references to this object.
  void observeSession();

  void observeSessionChange(const std::string& keyPath,
                            const platform::Value::Dictionary& change);
  void observeHasBetterPath();

  absl::Status waitForSessionReadyWithTimeout(double timeout);
  void processUplinkWithWriteTimeout(double writeTimeout);
  void processUplinkPackets(std::vector<platform::Packet> packets,
                            double writeTimeout);
  void processDownlink();
  void processDownlinkPackets(absl::Span<const platform::Data> datagrams,
                              const platform::ErrorPtr& error);
  void failWithStatus(const absl::Status& status, bool permanently);
  void failWithError(const platform::ErrorPtr& error, bool permanently);

  bool isStopped() const;

  const std::shared_ptr<Shared> shared_;
  const std::shared_ptr<platform::PacketTunnelFlow> packetTunnelFlow_;
  const std::shared_ptr<platform::UDPSession> session_;
  privacy::tundra::PacketForwarderNotificationInterface* const notification_;
  privacy::tundra::utils::LooperThread* const notificationLooper_;
  const std::shared_ptr<platform::Queue> encryptionQueue_;
  const std::shared_ptr<platform::Queue> decryptionQueue_;
  platform::Clock& clock_;

  mutable absl::Mutex mutex_;
  bool connected_ ABSL_GUARDED_BY(mutex_) = false;
  bool stopped_ ABSL_GUARDED_BY(mutex_) = false;

  // Set by the session observer, waited on by the ready (and cancel) waits.
  privacy::tundra::ZarnObservedUDPSessionState sessionState_;
};

#endif  // IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNPACKETFORWARDER_H_
