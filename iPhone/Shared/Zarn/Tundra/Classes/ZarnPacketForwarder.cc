/*
 * Runs the uplink and downlink loops of ZarnPacketForwarder and sends every way it can end through
 * one report. Create builds the object and only then registers the session observers; their
 * callbacks feed sessionState_, and the blocking start waits on it before the first flow read.
 * Uplink is a chain: a flow read hands a batch to processUplinkPackets, which seals it into
 * Shared's slots on encryptionQueue_ and writes it to the session, and the write's completion
 * issues the next read. Downlink is driven by the session's read handler, which opens each batch
 * on decryptionQueue_ and writes what opened to the flow. stopped_, guarded by mutex_, is set by
 * stop, by the first failure and by a better path; after that nothing more is posted to the
 * looper.
 */
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnPacketForwarder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

#include "absl/log/log.h"
#include "absl/strings/str_cat.h"
#include "iPhone/Shared/Zarn/Classes/ZarnKVO.h"
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusBridge.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnProtocolFamily.h"
#include "platform/dispatch/group.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/work_item.h"
#include "platform/foundation/key_value_observing.h"
#include "platform/foundation/object.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_packet.h"
#include "privacy/net/tundra/utils/log_rate_limiter.h"

using ::privacy::tundra::FamilyFromIPProtocol;
using ::privacy::tundra::IPProtocol;
using ::privacy::tundra::IPProtocolFromFamily;
using ::privacy::tundra::datapath::ipsec::IpSecDecryptor;
using ::privacy::tundra::datapath::ipsec::IpSecEncryptor;
using ::privacy::tundra::datapath::ipsec::IpSecPacket;
using ::privacy::tundra::datapath::ipsec::kEspHeaderAndIvLen;

namespace {

// observeSessionChange compares the observer's key path against these two, so they must match the
// paths registered in observeSession.
constexpr absl::string_view kStateKeyPath = platform::UDPSession::kStateKey;
constexpr absl::string_view kHasBetterPathKeyPath =
    platform::UDPSession::kHasBetterPathKey;

}  // namespace

// Held by shared_ptr both from the forwarder and from every sealing or opening task, so a task
// still running after a timed-out wait, or after the forwarder is gone, writes into live slots.
struct ZarnPacketForwarder::Shared {
  Shared(std::unique_ptr<IpSecEncryptor> encryptor,
         std::unique_ptr<IpSecDecryptor> decryptor)
      : encryptor(std::move(encryptor)), decryptor(std::move(decryptor)) {
    // uplinkPackets takes over each read's own vector, so it needs no room.
    encryptedDatagrams.reserve(kMaxUplinkPackets);
    // A batch never holds more than kMaxDownlinkDatagrams entries, so assigning datagrams or
    // adding opened packets stays within this capacity.
    downlinkDatagrams.reserve(kMaxDownlinkDatagrams);
    decryptedPackets.reserve(kMaxDownlinkDatagrams);
  }

  const std::unique_ptr<IpSecEncryptor> encryptor;
  const std::unique_ptr<IpSecDecryptor> decryptor;

  // Uplink: the packets of the batch being sealed, one slot each, and the
  // views of the sealed datagrams. Only one uplink batch is in flight.
  std::vector<platform::Packet> uplinkPackets;
  // Task i writes only slot i, so parallel tasks never touch the same IpSecPacket; slots from a
  // previous batch are overwritten in place.
  std::array<IpSecPacket, kMaxUplinkPackets> encryptionBuffer;
  std::vector<platform::Data> encryptedDatagrams;

  // Downlink: the datagrams of the batch being opened (kept, since the read
  // handler's span lives only during the call), one slot each, whether each
  // opened and its address family, and the views of the opened packets. Only
  // one downlink batch is in flight.
  std::vector<platform::Data> downlinkDatagrams;
  std::array<IpSecPacket, kMaxDownlinkDatagrams> decryptionBuffer;
  // Every opening task writes its own flag, failure included, so after the wait flags 0..n-1 all
  // belong to the current batch.
  std::array<bool, kMaxDownlinkDatagrams> decryptionSuccess{};
  // Meaningful only where the matching success flag is true.
  std::array<uint8_t, kMaxDownlinkDatagrams> decryptedFamilyBuffer{};
  std::vector<platform::Packet> decryptedPackets;

  // Atomic because the opening tasks run concurrently and collectDebugInfo may read from any
  // thread; each counter is only ever increased.
  std::atomic<int64_t> uplinkPacketsRead{0};
  std::atomic<int64_t> uplinkPacketsDropped{0};
  std::atomic<int64_t> downlinkPacketsRead{0};
  std::atomic<int64_t> downlinkPacketsDropped{0};
  std::atomic<int64_t> decryptionErrors{0};
  std::atomic<int64_t> tunnelWriteErrors{0};
};

// Construction is split in two because weak_from_this() is empty inside the constructor; the
// observer handler needs a weak reference, so observeSession runs only once the shared_ptr owns
// the object.
std::shared_ptr<ZarnPacketForwarder> ZarnPacketForwarder::Create(
    const privacy::tundra::TundraConfig& config,
    std::unique_ptr<IpSecEncryptor> encryptor,
    std::unique_ptr<IpSecDecryptor> decryptor,
    std::shared_ptr<platform::PacketTunnelFlow> packetTunnelFlow,
    std::shared_ptr<platform::UDPSession> session,
    privacy::tundra::PacketForwarderNotificationInterface* notification,
    privacy::tundra::utils::LooperThread* notificationLooper) {
  // Plain new because the constructor is private, which make_shared cannot reach.
  std::shared_ptr<ZarnPacketForwarder> forwarder(new ZarnPacketForwarder(
      config, std::move(encryptor), std::move(decryptor),
      std::move(packetTunnelFlow), std::move(session), notification,
      notificationLooper));
  forwarder->observeSession();
  return forwarder;
}

// With uplink parallelism on, sealing tasks may run at once on the global queue; with it off, the
// serial queue runs them one at a time in index order, so ESP sequence numbers follow packet
// order. Opening always runs on the global queue.
ZarnPacketForwarder::ZarnPacketForwarder(
    const privacy::tundra::TundraConfig& config,
    std::unique_ptr<IpSecEncryptor> encryptor,
    std::unique_ptr<IpSecDecryptor> decryptor,
    std::shared_ptr<platform::PacketTunnelFlow> packetTunnelFlow,
    std::shared_ptr<platform::UDPSession> session,
    privacy::tundra::PacketForwarderNotificationInterface* notification,
    privacy::tundra::utils::LooperThread* notificationLooper)
    : shared_(
          std::make_shared<Shared>(std::move(encryptor), std::move(decryptor))),
      packetTunnelFlow_(std::move(packetTunnelFlow)),
      session_(std::move(session)),
      notification_(notification),
      notificationLooper_(notificationLooper),
      encryptionQueue_(
          config.ios_uplink_parallelism_enabled()
              ? platform::Queue::Global(platform::QueuePriority::kHigh)
              : std::shared_ptr<platform::Queue>(
                    platform::SerialQueue::Create(kEncryptionQueueLabel))),
      decryptionQueue_(platform::Queue::Global(platform::QueuePriority::kHigh)),
      clock_(platform::DefaultClock()) {}

// A null session gets no observers and no initial read, so sessionState_ is never set from a
// session.
void ZarnPacketForwarder::observeSession() {
  if (session_ == nullptr) return;
  // The handler holds the forwarder weakly, so a notification arriving during or after destruction
  // does nothing.
  setObserverHandler(
      *session_, [weak = weak_from_this()](
                     const std::string& keyPath, platform::Observable* object,
                     const platform::Value::Dictionary& change, void* context) {
        if (auto self = weak.lock())
          self->observeSessionChange(keyPath, change);
      });
  addObserverForKeyPath(*session_, kHasBetterPathKeyPath,
                        platform::kKeyValueObservingOptionNew, nullptr);
  // Both observers are registered before the state is read, so a change that happens during the
  // read still reaches sessionState_; SetInitial does not overwrite a value Set meanwhile.
  addObserverForKeyPath(*session_, kStateKeyPath,
                        platform::kKeyValueObservingOptionNew, nullptr);
  sessionState_.SetInitial(
      [this] { return static_cast<int64_t>(session_->state()); });
}

// Mirrors observeSession: the observers exist only when a session was given.
ZarnPacketForwarder::~ZarnPacketForwarder() {
  if (session_ == nullptr) return;
  removeObserverForKeyPath(*session_, kHasBetterPathKeyPath);
  removeObserverForKeyPath(*session_, kStateKeyPath);
}

std::string ZarnPacketForwarder::description() const {
  return absl::StrCat(
      "<ZarnPacketForwarder: ", platform::AddressText(this),
      "; session=", session_ != nullptr ? session_->description() : "(null)",
      ">");
}

// A change without a new value yields a default Value, which the state path turns into an integer
// and the better-path path treats as not set.
void ZarnPacketForwarder::observeSessionChange(
    const std::string& keyPath, const platform::Value::Dictionary& change) {
  auto it = change.find(platform::kKeyValueChangeNewKey);
  const platform::Value newValue =
      it != change.end() ? it->second : platform::Value();
  ZarnLog("[%p] %@ changed to %@ for session %@", this, keyPath, newValue,
          session_);
  if (keyPath == kStateKeyPath) {
    sessionState_.Set(newValue.IntegerValue());
  } else if (keyPath == kHasBetterPathKeyPath && newValue.BoolValue()) {
    // Only a switch to true acts; a change back to false is logged and ignored.
    observeHasBetterPath();
  }
}

// Runs under mutex_ as a whole, so it races neither with stop nor with a failure: whichever sets
// stopped_ first wins, and a better path after a failure or stop is ignored.
void ZarnPacketForwarder::observeHasBetterPath() {
  absl::MutexLock lock(&mutex_);
  if (stopped_) return;
  // Setting stopped_ before cancelling means the read error or state changes the cancelled session
  // then produces are never reported.
  stopped_ = true;
  LOG(INFO) << "Notifying datapath that hasBetterPath = YES";
  // The upgraded session is made before the old one is cancelled and goes to the data path as it
  // is, unstarted by the forwarder.
  std::shared_ptr<platform::UDPSession> upgraded =
      platform::UDPSession::CreateUpgradedSession(session_);
  notificationLooper_->Post(
      [notification = notification_, upgraded = std::move(upgraded)]() {
        notification->PacketForwarderHasBetterPath(upgraded);
      });
  session_->Cancel();
}

void ZarnPacketForwarder::start() {
  startWithSessionReadyTimeout(kDefaultSessionReadyTimeout,
                               kDefaultSessionWriteTimeout);
}

void ZarnPacketForwarder::startWithSessionReadyTimeout(
    double sessionReadyTimeout, double sessionWriteTimeout) {
  LOG(INFO) << "Waiting for session to be ready...";
  // Blocks this thread on clock_; a session that failed, or one still not ready at the deadline,
  // gives a non-OK status.
  absl::Status status = waitForSessionReadyWithTimeout(sessionReadyTimeout);
  // A stop during the wait ends it: the forwarder starts nothing and reports
  // nothing.
  if (isStopped()) {
    LOG(INFO) << "Packet forwarder stopped while waiting for its session.";
    return;
  }
  if (!status.ok()) {
    LOG(ERROR) << "Error while waiting for session to become ready: " << status;
    failWithStatus(status, /*permanently=*/false);
    return;
  }
  LOG(INFO) << "Starting uplink...";
  // Both loops start asynchronously, so start returns right after registering them.
  processUplinkWithWriteTimeout(sessionWriteTimeout);
  LOG(INFO) << "Starting downlink...";
  processDownlink();
}

void ZarnPacketForwarder::stop() {
  LOG(INFO) << "Stopping packet forwarder...";
  {
    // Setting stopped_ under the mutex makes every later failWithStatus, better path and connected
    // report return without posting anything.
    absl::MutexLock lock(&mutex_);
    stopped_ = true;
    if (session_ != nullptr) session_->Cancel();
  }
  // A cancelled session would keep a start waiting until its time-out.
  sessionState_.Abandon();
}

// Six independent atomic loads: the values are not a snapshot taken at one instant.
void ZarnPacketForwarder::collectDebugInfo(
    privacy::tundra::DatapathDebugInfo* debugInfo) const {
  const Shared& s = *shared_;
  debugInfo->set_uplink_packets_read(s.uplinkPacketsRead.load());
  debugInfo->set_downlink_packets_read(s.downlinkPacketsRead.load());
  debugInfo->set_uplink_packets_dropped(s.uplinkPacketsDropped.load());
  debugInfo->set_downlink_packets_dropped(s.downlinkPacketsDropped.load());
  debugInfo->set_decryption_errors(s.decryptionErrors.load());
  debugInfo->set_tunnel_write_errors(s.tunnelWriteErrors.load());
}

absl::Status ZarnPacketForwarder::waitForSessionReadyWithTimeout(
    double timeout) {
  // clock_ is the clock captured at construction, so on a virtual clock this deadline passes only
  // when the test advances it.
  return sessionState_.WaitFor(privacy::tundra::ZarnUDPSessionWaitGoal::kReady,
                               this, clock_, absl::Seconds(timeout));
}

bool ZarnPacketForwarder::isStopped() const {
  absl::MutexLock lock(&mutex_);
  return stopped_;
}

// Issues exactly one read; the uplink continues only through the write completion in
// processUplinkPackets, so a stop or failure ends the chain at its next turn.
void ZarnPacketForwarder::processUplinkWithWriteTimeout(double writeTimeout) {
  if (isStopped() || packetTunnelFlow_ == nullptr) return;
  packetTunnelFlow_->ReadPacketObjects(
      [weak = weak_from_this(),
       writeTimeout](std::vector<platform::Packet> packets) mutable {
        if (auto self = weak.lock())
          self->processUplinkPackets(std::move(packets), writeTimeout);
      });
}

// Example: a batch of 200 counts 200 read and 72 dropped, and only packets 0..127 are sealed; an
// empty batch seals nothing and writes an empty list.
void ZarnPacketForwarder::processUplinkPackets(
    std::vector<platform::Packet> packets, double writeTimeout) {
  Shared& s = *shared_;
  const size_t count = packets.size();
  s.uplinkPacketsRead.fetch_add(static_cast<int64_t>(count));
  if (count > kMaxUplinkPackets) {
    s.uplinkPacketsDropped.fetch_add(
        static_cast<int64_t>(count - kMaxUplinkPackets));
    packets.resize(kMaxUplinkPackets);
  }
  const size_t n = packets.size();
  // Moved into Shared so the tasks can index it; one uplink batch at a time means no other batch
  // is using it.
  s.uplinkPackets = std::move(packets);

  platform::Group group(clock_);
  // An encryption error fails the forwarder permanently, but the other tasks still run; the batch
  // is dropped afterwards by the stopped check, so nothing of it is written.
  encryptionQueue_->AsyncApply(
      group, n, [shared = shared_, weak = weak_from_this()](size_t i) {
        const platform::Packet& packet = shared->uplinkPackets[i];
        absl::Status status = shared->encryptor->Encrypt(
            packet.data().view(),
            IPProtocolFromFamily(packet.protocol_family()),
            &shared->encryptionBuffer[i]);
        if (!status.ok()) {
          LOG(WARNING) << "Encryption error: " << status;
          if (auto self = weak.lock())
            self->failWithStatus(status, /*permanently=*/true);
        }
      });
  // The 60 s limit runs on clock_ through the group.
  if (!group.Wait(kBatchCryptoTimeout)) {
    // The tasks may still run: they keep the buffers alive themselves, and
    // nothing reuses the slots, since the uplink ends here.
    failWithStatus(
        absl::DeadlineExceededError("Timeout while encrypting packets"),
        /*permanently=*/false);
    return;
  }
  s.uplinkPackets.clear();
  // Catches both a sealing error, which set stopped_, and a stop during sealing; either way
  // nothing is written and no further read is issued.
  if (isStopped()) return;

  s.encryptedDatagrams.clear();
  for (size_t i = 0; i < n; ++i) {
    const IpSecPacket& slot = s.encryptionBuffer[i];
    // The view starts at the slot's buffer and adds kEspHeaderAndIvLen to the payload size, so it
    // covers the ESP header and IV in front of the sealed data.
    s.encryptedDatagrams.push_back(platform::Data::NoCopy(
        slot.buffer(), slot.data_size() + kEspHeaderAndIvLen));
  }

  // Armed before the write call; if the completion has not cancelled it within writeTimeout
  // seconds, the forwarder fails, not permanently. A forwarder that has already stopped logs the
  // timeout but reports nothing.
  std::shared_ptr<platform::WorkItem> watchdog =
      platform::WorkItem::Create([weak = weak_from_this()]() {
        auto self = weak.lock();
        if (self == nullptr) return;
        LOG(ERROR) << "UDPSession write timeout";
        self->failWithStatus(
            absl::DeadlineExceededError("UDPSession write timeout"),
            /*permanently=*/false);
      });
  platform::Queue::Global(platform::QueuePriority::kDefault)
      ->After(absl::Seconds(writeTimeout), watchdog, clock_);
  // The slots are reused only by the batch that the completion's read brings,
  // and the completion keeps them alive, so a session that reads the views
  // until it completes never reads freed or rewritten bytes.
  session_->WriteMultipleDatagrams(
      s.encryptedDatagrams, [weak = weak_from_this(), shared = shared_,
                             watchdog, writeTimeout](platform::ErrorPtr error) {
        // Cancelled first, even when the forwarder is gone, so a late completion never also fires
        // the timeout.
        watchdog->Cancel();
        auto self = weak.lock();
        if (self == nullptr) return;
        if (error != nullptr) {
          ZarnLog("UDPSession write error: %@", error);
          self->failWithError(error, /*permanently=*/false);
          return;
        }
        // processUplinkWithWriteTimeout checks stopped_, so a completion arriving after a failure
        // or stop issues no further read.
        self->processUplinkWithWriteTimeout(writeTimeout);
      });
}

void ZarnPacketForwarder::processDownlink() {
  if (session_ == nullptr) return;
  // Registered once; the session calls it for each batch, and kMaxDownlinkDatagrams is passed as
  // its second argument, while processDownlinkPackets still truncates any larger batch itself.
  session_->SetReadHandler(
      [weak = weak_from_this()](absl::Span<const platform::Data> datagrams,
                                const platform::ErrorPtr& error) {
        if (auto self = weak.lock())
          self->processDownlinkPackets(datagrams, error);
      },
      kMaxDownlinkDatagrams);
}

void ZarnPacketForwarder::processDownlinkPackets(
    absl::Span<const platform::Data> datagrams,
    const platform::ErrorPtr& error) {
  // A read error is handed on before the stopped check; failWithStatus checks stopped_ itself, so
  // after a stop it reports nothing.
  if (error != nullptr) {
    ZarnLog("UDPSession read error: %@", error);
    failWithError(error, /*permanently=*/false);
    return;
  }
  {
    absl::MutexLock lock(&mutex_);
    if (stopped_) return;
    // Whatever the datagrams hold: traffic from the egress's address is what
    // counts as connected here.
    if (!connected_) {
      // Set before the post, under mutex_, so "connected" is posted at most once per forwarder
      // even if batches arrive concurrently.
      connected_ = true;
      notificationLooper_->Post([notification = notification_]() {
        notification->PacketForwarderConnected();
      });
    }
  }

  Shared& s = *shared_;
  const size_t count = datagrams.size();
  s.downlinkPacketsRead.fetch_add(static_cast<int64_t>(count));
  if (count > kMaxDownlinkDatagrams) {
    s.downlinkPacketsDropped.fetch_add(
        static_cast<int64_t>(count - kMaxDownlinkDatagrams));
  }
  // Example: 70 datagrams count 70 read and 6 dropped, and only the first 64 are opened.
  const size_t n = std::min(count, kMaxDownlinkDatagrams);
  // Copies the datagram objects out of the span, since the span is valid only during this call and
  // the tasks read them afterwards.
  s.downlinkDatagrams.assign(datagrams.begin(), datagrams.begin() + n);

  platform::Group group(clock_);
  decryptionQueue_->AsyncApply(group, n, [shared = shared_](size_t i) {
    IPProtocol protocol = IPProtocol::kUnknown;
    absl::Status status =
        shared->decryptor->Decrypt(shared->downlinkDatagrams[i].view(),
                                   &shared->decryptionBuffer[i], &protocol);
    if (!status.ok()) {
      // A function-local static, so one limiter throttles decryption-error logs for every
      // forwarder in the process.
      static auto* const log_limiter =
          new privacy::tundra::utils::LogRateLimiter();
      if (auto note = log_limiter->Admit())
        LOG(ERROR) << "Decryption error: " << status << *note;
      // A datagram that fails to open is counted and skipped; it never fails the forwarder.
      shared->decryptionErrors.fetch_add(1);
      shared->decryptionSuccess[i] = false;
      return;
    }
    shared->decryptedFamilyBuffer[i] = FamilyFromIPProtocol(protocol);
    shared->decryptionSuccess[i] = true;
  });
  // On timeout the tasks may still run; they hold shared, and the downlink reports a failure,
  // which cancels the session.
  if (!group.Wait(kBatchCryptoTimeout)) {
    failWithStatus(
        absl::DeadlineExceededError("Timeout while decrypting packets"),
        /*permanently=*/false);
    return;
  }
  s.downlinkDatagrams.clear();  // lets the session reuse its receive buffer

  s.decryptedPackets.clear();
  // Only opened datagrams become packets, in datagram order; an unknown protocol gives family 0.
  for (size_t i = 0; i < n; ++i) {
    if (!s.decryptionSuccess[i]) continue;
    const IpSecPacket& slot = s.decryptionBuffer[i];
    s.decryptedPackets.emplace_back(
        platform::Data::NoCopy(slot.data(), slot.data_size()),
        s.decryptedFamilyBuffer[i]);
  }
  // A batch where nothing opened makes no write call to the flow.
  if (s.decryptedPackets.empty()) return;
  // A missing flow refuses every write, as a nil flow would.
  const bool written =
      packetTunnelFlow_ != nullptr &&
      packetTunnelFlow_->WritePacketObjects(s.decryptedPackets);
  if (!written) {
    // One is added per refused write call, however many packets it carried.
    s.tunnelWriteErrors.fetch_add(1);
    LOG(ERROR) << "Failed to write " << s.decryptedPackets.size() << " packets";
  }
  // Drops the views of the slots before the next batch overwrites them.
  s.decryptedPackets.clear();
}

// The single place a failure is reported: the first caller sets stopped_ and posts one
// notification, and every later caller, or any caller after a stop or a better path, returns at
// once.
void ZarnPacketForwarder::failWithStatus(const absl::Status& status,
                                         bool permanently) {
  absl::MutexLock lock(&mutex_);
  if (stopped_) return;
  stopped_ = true;
  LOG(ERROR) << "PacketForwarder failed with status: " << status;
  // Posted to the looper rather than called here, so the data path runs it on its own thread and
  // never under mutex_.
  notificationLooper_->Post(
      [notification = notification_, status, permanently]() {
        if (permanently) {
          notification->PacketForwarderPermanentFailure(status);
        } else {
          notification->PacketForwarderFailed(status);
        }
      });
  if (session_ != nullptr) session_->Cancel();
}

void ZarnPacketForwarder::failWithError(const platform::ErrorPtr& error,
                                        bool permanently) {
  // Converts the platform error to a status, then follows the same once-only path.
  failWithStatus(privacy::tundra::ZarnStatusFromNSError(error), permanently);
}
