/*
 * Runs both directions of the data path through a Core shared by the forwarder and the two pipe
 * handlers via shared_ptr. The constructor fills the Core's borrowed pointers once. Start hands
 * each pipe a lambda that takes the Core's handler mutex shared, checks the stopped flag, and only
 * then calls HandleUplink or HandleDownlink. Stop sets that flag under the exclusive lock after
 * stopping both pipes. A handler's return value goes back to its pipe, so false ends that pipe's
 * delivery. Failures and the first downlink delivery leave the handlers only as tasks posted to
 * the notification looper.
 */
#include "privacy/net/tundra/datapath/packet_forwarder.h"

#include <string>
#include <utility>

#include "absl/log/log.h"
#include "absl/strings/str_format.h"
#include "privacy/net/tundra/utils/log_rate_limiter.h"

namespace privacy::tundra::datapath {

struct PacketForwarder::Core {
  CryptorInterface* encryptor;
  CryptorInterface* decryptor;
  PacketPipe* utun_pipe;
  PacketPipe* network_pipe;
  utils::LooperThread* notification_thread;
  NotificationInterface* notification;
  std::string address;  // the forwarder's, for log lines

  // Set by the first downlink batch that reaches the tunnel; exchange lets exactly one handler
  // call see false and post Connected, even if downlink calls race.
  std::atomic<bool> connected{false};
  // Batches, not packets: one count per handler call.
  std::atomic<int64_t> uplink_packets_read{0};
  std::atomic<int64_t> downlink_packets_read{0};
  std::atomic<int64_t> uplink_packets_dropped{0};
  std::atomic<int64_t> downlink_packets_dropped{0};
  std::atomic<int64_t> decryption_errors{0};

  // Handlers hold this shared while they run; Stop takes it exclusively to wait
  // them out and mark the core stopped.
  absl::Mutex handler_mutex;
  // Each handler reads this under the shared lock before touching anything else; once true, every
  // later handler call returns false at once.
  bool stopped ABSL_GUARDED_BY(handler_mutex) = false;

  bool HandleUplink(absl::Status status, PacketBatch packets);
  bool HandleDownlink(absl::Status status, PacketBatch packets);

  void PostFailed(const absl::Status& status);
  void PostPermanentFailure(const absl::Status& status);
  void PostConnected();
};

namespace {

// Identifies objects in log lines by their pointer value, as %p prints it.
std::string AddressOf(const void* object) {
  return absl::StrFormat("%p", object);
}

}  // namespace

// Returns what the tunnel pipe's contract expects: true keeps reading, false ends delivery. A read
// failure, a missing encryptor or a sealing error is reported as permanent. A network write error
// is reported as Failed, since a new connection may cure it.
bool PacketForwarder::Core::HandleUplink(absl::Status status,
                                         PacketBatch packets) {
  if (!status.ok()) {
    LOG(ERROR) << "Read device pipe error: " << status;
    PostPermanentFailure(status);
    return false;
  }
  uplink_packets_read.fetch_add(1, std::memory_order_relaxed);
  if (encryptor == nullptr) {
    // Never hand a tunnel packet to the network unsealed.
    absl::Status no_encryptor =
        absl::FailedPreconditionError("PacketForwarder has no encryptor");
    LOG(ERROR) << no_encryptor;
    PostPermanentFailure(no_encryptor);
    return false;
  }
  PacketBatch datagrams;
  datagrams.reserve(packets.size());
  // The encryptor only reads each packet and returns a new Packet that owns its own bytes, so the
  // read batch stays alive until it is cleared below.
  for (const Packet& packet : packets) {
    absl::StatusOr<Packet> datagram = encryptor->Process(packet);
    // Running out of pooled buffers drops the rest of the batch: datagrams sealed so far are
    // destroyed with |datagrams| on return, nothing is written, one drop is counted, and true
    // keeps the tunnel read going. Example: {a, exhausted, b} seals a, stops at the second packet,
    // writes nothing and leaves uplink_packets_dropped at 1.
    if (absl::IsResourceExhausted(datagram.status())) {
      uplink_packets_dropped.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    if (!datagram.ok()) {
      LOG(WARNING) << "Encryption error status: " << datagram.status();
      PostPermanentFailure(datagram.status());
      return false;
    }
    datagrams.push_back(*std::move(datagram));
  }
  // The read packets are no longer needed: release their owners before the
  // write, which may block.
  packets.clear();
  // The pipe takes the batch over, and each datagram's cleanup runs when the pipe destroys it
  // after sending or dropping it.
  absl::Status write_status = network_pipe->WritePackets(std::move(datagrams));
  if (!write_status.ok()) {
    LOG(ERROR) << "Write network pipe error: " << write_status;
    PostFailed(write_status);
    return false;
  }
  return true;
}

// Mirrors HandleUplink with other failure classes: a network read or write error is reported as
// Failed, while a missing decryptor or a tunnel write error is permanent. A datagram that will not
// open discards its batch but keeps reading.
bool PacketForwarder::Core::HandleDownlink(absl::Status status,
                                           PacketBatch datagrams) {
  if (!status.ok()) {
    LOG(ERROR) << "Read network pipe error: " << status;
    PostFailed(status);
    return false;
  }
  downlink_packets_read.fetch_add(1, std::memory_order_relaxed);
  if (decryptor == nullptr) {
    absl::Status no_decryptor =
        absl::FailedPreconditionError("PacketForwarder has no decryptor");
    LOG(ERROR) << no_decryptor;
    PostPermanentFailure(no_decryptor);
    return false;
  }
  PacketBatch packets;
  packets.reserve(datagrams.size());
  for (const Packet& datagram : datagrams) {
    absl::StatusOr<Packet> packet = decryptor->Process(datagram);
    if (absl::IsResourceExhausted(packet.status())) {
      downlink_packets_dropped.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    if (!packet.ok()) {
      // One bad datagram costs its whole batch; reading goes on.
      static auto* const log_limiter =
          new privacy::tundra::utils::LogRateLimiter();
      if (auto note = log_limiter->Admit())
        LOG(WARNING) << "Decryption error status: " << packet.status() << *note;
      // Counts the batch, not the datagram. Example: {x, fail, y} opens x, stops at fail, writes
      // nothing, adds 1 here and returns true.
      decryption_errors.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    packets.push_back(*std::move(packet));
  }
  datagrams.clear();
  absl::Status write_status = utun_pipe->WritePackets(std::move(packets));
  if (!write_status.ok()) {
    LOG(ERROR) << "Write device pipe error: " << write_status;
    PostPermanentFailure(write_status);
    return false;
  }
  // Reached only after a successful tunnel write, so an empty batch that was read and written also
  // marks the forwarder connected.
  if (!connected.exchange(true)) {
    LOG(INFO) << "PacketForwarder[" << address << "] is connected.";
    PostConnected();
  }
  return true;
}

// Each Post helper does nothing without a receiver; otherwise it copies the status and receiver
// pointer into the task, so the task does not depend on the caller's arguments after the handler
// returns.
void PacketForwarder::Core::PostFailed(const absl::Status& status) {
  if (notification == nullptr) return;
  notification_thread->Post([notification = notification, status]() {
    notification->PacketForwarderFailed(status);
  });
}

void PacketForwarder::Core::PostPermanentFailure(const absl::Status& status) {
  if (notification == nullptr) return;
  notification_thread->Post([notification = notification, status]() {
    notification->PacketForwarderPermanentFailure(status);
  });
}

void PacketForwarder::Core::PostConnected() {
  if (notification == nullptr) return;
  notification_thread->Post([notification = notification]() {
    notification->PacketForwarderConnected();
  });
}

// The pointers go into the Core rather than the forwarder, because handlers hold the Core and may
// run until Stop sets stopped.
PacketForwarder::PacketForwarder(CryptorInterface* encryptor,
                                 CryptorInterface* decryptor,
                                 PacketPipe* utun_pipe,
                                 PacketPipe* network_pipe,
                                 utils::LooperThread* notification_thread,
                                 NotificationInterface* notification)
    : core_(std::make_shared<Core>()) {
  core_->encryptor = encryptor;
  core_->decryptor = decryptor;
  core_->utun_pipe = utun_pipe;
  core_->network_pipe = network_pipe;
  core_->notification_thread = notification_thread;
  core_->notification = notification;
  core_->address = AddressOf(this);
}

PacketForwarder::~PacketForwarder() = default;

// The flags are checked and set under mutex_, but ReadPackets is called only after the lock is
// released, so registering handlers never happens under mutex_. A Start after Stop finds shutdown_
// and registers nothing.
void PacketForwarder::Start() {
  {
    absl::MutexLock lock(&mutex_);
    if (started_) {
      LOG(INFO) << "PacketForwarder has already started";
      return;
    }
    if (shutdown_) {
      LOG(INFO) << "PacketForwarder has already shut down.";
      return;
    }
    LOG(INFO) << "Starting PacketForwarder with tunnel="
              << core_->utun_pipe->DebugString()
              << ", network=" << core_->network_pipe->DebugString();
    started_ = true;
  }
  // Each handler holds the core, never the forwarder, and does nothing once the
  // forwarder stopped.
  core_->utun_pipe->ReadPackets(
      [core = core_](absl::Status status, PacketBatch packets) {
        absl::ReaderMutexLock lock(&core->handler_mutex);
        if (core->stopped) return false;
        return core->HandleUplink(std::move(status), std::move(packets));
      });
  core_->network_pipe->ReadPackets(
      [core = core_](absl::Status status, PacketBatch datagrams) {
        absl::ReaderMutexLock lock(&core->handler_mutex);
        if (core->stopped) return false;
        return core->HandleDownlink(std::move(status), std::move(datagrams));
      });
  LOG(INFO) << "PacketForwarder[" << core_->address << "] is started.";
}

// A Stop without a prior Start still stops both pipes and sets stopped. The pipes are stopped
// first so delivery normally ends there; the exclusive lock below then covers a pipe that could
// not stop.
void PacketForwarder::Stop() {
  {
    absl::MutexLock lock(&mutex_);
    if (shutdown_) {
      LOG(INFO) << "PacketForwarder has already shut down.";
      return;
    }
    LOG(INFO) << "Stopping PacketForwarder[" << core_->address << "].";
    shutdown_ = true;
  }
  // A failure is only logged; the stopped flag set below still turns away the tunnel's later
  // calls.
  absl::Status status = core_->utun_pipe->StopReadingPackets();
  if (!status.ok()) {
    LOG(ERROR) << "Cannot stop reading on tunnel pipe: " << status;
  } else {
    LOG(INFO) << "Finished StopReadingPackets on utun_pipe_["
              << AddressOf(core_->utun_pipe) << "].";
  }
  core_->network_pipe->Close();
  LOG(INFO) << "Finished closing network_pipe_["
            << AddressOf(core_->network_pipe) << "].";
  {
    // Waits for a handler that a pipe which could not stop is still running,
    // and turns away any later call.
    absl::MutexLock lock(&core_->handler_mutex);
    core_->stopped = true;
  }
  LOG(INFO) << "PacketForwarder[" << core_->address << "] is stopped.";
}

bool PacketForwarder::is_started() const {
  absl::MutexLock lock(&mutex_);
  return started_;
}

bool PacketForwarder::is_shutdown() const {
  absl::MutexLock lock(&mutex_);
  return shutdown_;
}

// Each counter is loaded on its own, so if handlers run meanwhile the five values may come from
// different moments. Every counter is set, even at zero, before each pipe fills its sub-record.
void PacketForwarder::GetDebugInfo(DatapathDebugInfo* debug_info) {
  debug_info->set_uplink_packets_read(
      core_->uplink_packets_read.load(std::memory_order_relaxed));
  debug_info->set_downlink_packets_read(
      core_->downlink_packets_read.load(std::memory_order_relaxed));
  debug_info->set_uplink_packets_dropped(
      core_->uplink_packets_dropped.load(std::memory_order_relaxed));
  debug_info->set_downlink_packets_dropped(
      core_->downlink_packets_dropped.load(std::memory_order_relaxed));
  debug_info->set_decryption_errors(
      core_->decryption_errors.load(std::memory_order_relaxed));
  core_->network_pipe->GetDebugInfo(debug_info->mutable_network_pipe());
  core_->utun_pipe->GetDebugInfo(debug_info->mutable_device_pipe());
}

}  // namespace privacy::tundra::datapath
