/*
 * Adapts a platform UDP session to the engine's packet pipe. ZarnUDPSessionPipe forwards each call
 * to a shared ZarnUDPSessionPipeWrapper. The wrapper observes the session's state and better-path
 * key paths, turns incoming datagram batches into packets for the read handler, and sends outgoing
 * batches on a serial writer queue. Each write blocks its caller until the session reports
 * completion or kWriteTimeout passes. A write is refused once the oldest unfinished write is older
 * than kPendingWriteLimitSeconds. close() marks the pipe stopped, cancels the session and waits
 * for the cancelled state.
 */
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnUDPSessionPipe.h"

#include <utility>
#include <vector>

#include "absl/log/log.h"
#include "iPhone/Shared/Zarn/Classes/ZarnKVO.h"
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusBridge.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnPacketConversions.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/date.h"
#include "platform/foundation/format.h"
#include "platform/foundation/key_value_observing.h"

using ::platform::UDPSessionState;
using ::privacy::tundra::IPProtocol;
using ::privacy::tundra::NSDataFromPacketNoCopy;
using ::privacy::tundra::PacketBatch;
using ::privacy::tundra::PacketFromNSData;
using ::privacy::tundra::PacketPipe;
using ::privacy::tundra::ZarnStatusFromNSError;
using ::privacy::tundra::ZarnUDPSessionWaitGoal;

namespace {

// Key paths observed on the session. The same constants are used both to add and to remove the
// observers.
constexpr absl::string_view kStateKeyPath = platform::UDPSession::kStateKey;
constexpr absl::string_view kHasBetterPathKeyPath =
    platform::UDPSession::kHasBetterPathKey;

}  // namespace

// Build the wrapper through here rather than with the constructor alone. observeSession captures
// weak_from_this(), which stays empty until a shared_ptr owns the object.
std::shared_ptr<ZarnUDPSessionPipeWrapper>
ZarnUDPSessionPipeWrapper::initWithUDPSession(
    std::shared_ptr<platform::UDPSession> session, IPProtocol protocol) {
  auto wrapper =
      std::make_shared<ZarnUDPSessionPipeWrapper>(std::move(session), protocol);
  wrapper->observeSession();
  return wrapper;
}

// lastWriteStartTime_ starts in the distant future. That keeps the pending-write age in
// writePackets negative, so no write is refused until one has started.
ZarnUDPSessionPipeWrapper::ZarnUDPSessionPipeWrapper(
    std::shared_ptr<platform::UDPSession> session, IPProtocol protocol)
    : session_(std::move(session)),
      protocol_(protocol),
      writeQueue_(platform::SerialQueue::Create(kWriterQueueLabel)),
      clock_(platform::DefaultClock()),
      lastWriteStartTime_(platform::kDistantFutureSinceReferenceDate) {}

void ZarnUDPSessionPipeWrapper::observeSession() {
  // With a null session nothing is observed.
  if (session_ == nullptr) return;
  setObserverHandler(
      *session_, [weak = weak_from_this()](
                     const std::string& keyPath, platform::Observable* object,
                     const platform::Value::Dictionary& change, void* context) {
        // The handler may fire after the wrapper is gone; the weak pointer turns those calls into
        // no-ops.
        auto self = weak.lock();
        if (self == nullptr) return;
        auto it = change.find(platform::kKeyValueChangeNewKey);
        const platform::Value newValue =
            it != change.end() ? it->second : platform::Value();
        ZarnLog("[%p] %@ changed to %@ for session %@", self.get(), keyPath,
                newValue, self->session_);
        // A better path is only logged here: the portable data path moves on
        // its own schedule.
        if (keyPath == kStateKeyPath)
          self->sessionState_.Set(newValue.IntegerValue());
      });
  addObserverForKeyPath(*session_, kHasBetterPathKeyPath,
                        platform::kKeyValueObservingOptionNew, nullptr);
  addObserverForKeyPath(*session_, kStateKeyPath,
                        platform::kKeyValueObservingOptionNew, nullptr);
  // Seeds the tracked state with the session's current state, read after both observers have been
  // registered.
  sessionState_.SetInitial(
      [this] { return static_cast<int64_t>(session_->state()); });
}

ZarnUDPSessionPipeWrapper::~ZarnUDPSessionPipeWrapper() {
  // Removes the two observers added in observeSession. Nothing was added when the session is null.
  if (session_ == nullptr) return;
  ZarnLog("[%p] Removing observers for UDP session.", this);
  removeObserverForKeyPath(*session_, kHasBetterPathKeyPath);
  removeObserverForKeyPath(*session_, kStateKeyPath);
}

absl::Status ZarnUDPSessionPipeWrapper::waitForReady() {
  return waitForState(ZarnUDPSessionWaitGoal::kReady);
}

absl::Status ZarnUDPSessionPipeWrapper::waitForCancellation() {
  return waitForState(ZarnUDPSessionWaitGoal::kCancelled);
}

absl::Status ZarnUDPSessionPipeWrapper::waitForState(
    ZarnUDPSessionWaitGoal goal) {
  // Waits until the observed state meets `goal`, and fails after kStateWaitTimeout as measured by
  // clock_.
  return sessionState_.WaitFor(goal, this, clock_, kStateWaitTimeout);
}

void ZarnUDPSessionPipeWrapper::readPackets(PacketPipe::ReadHandler handler) {
  {
    base::MutexLock lock(lock_);
    // Starting to read clears a stop set by close(), and this happens even before the null-session
    // check.
    stopped_ = false;
  }
  if (session_ == nullptr) return;
  session_->SetReadHandler(
      [weak = weak_from_this(), handler = std::move(handler)](
          absl::Span<const platform::Data> datagrams,
          const platform::ErrorPtr& error) {
        auto self = weak.lock();
        if (self == nullptr) return;
        // lock_ is held while the engine's handler runs, so close() cannot mark the pipe stopped
        // in the middle of a delivery.
        base::MutexLock lock(self->lock_);
        if (self->stopped_) {
          if (error != nullptr) {
            ZarnLog(
                "[%p] Ignoring UDPSession error callback, because pipe is "
                "stopped: %@",
                self.get(), error);
          } else {
            ZarnLog(
                "[%p] Ignoring UDPSession success callback, because pipe is "
                "stopped.",
                self.get());
          }
          return;
        }
        if (error != nullptr) {
          // A read error reaches the handler with an empty batch, and then the session is
          // cancelled.
          handler(ZarnStatusFromNSError(error), PacketBatch());
          ZarnLog("[%p] Cancelling session due to read error: %@", self.get(),
                  error);
          self->session_->Cancel();
          return;
        }
        PacketBatch packets;
        packets.reserve(datagrams.size());
        for (const platform::Data& datagram : datagrams)
          packets.push_back(PacketFromNSData(datagram, self->protocol_));
        // A false return from the handler cancels the session.
        if (!handler(absl::OkStatus(), std::move(packets))) {
          ZarnLog("[%p] Cancelling session due to handler returning false.",
                  self.get());
          self->session_->Cancel();
        }
      },
      kMaxDatagramsPerRead);
}

void ZarnUDPSessionPipeWrapper::noteWriteStarted(double now) {
  double current = lastWriteStartTime_.load();
  while (now < current &&
         !lastWriteStartTime_.compare_exchange_weak(current, now)) {
  }
}

absl::Status ZarnUDPSessionPipeWrapper::writePackets(PacketBatch packets) {
  // A failed, cancelled or invalid session refuses the write at once. Every other state, including
  // not yet ready, reaches the queue, where writeOnQueue drops the batch unless the session is
  // ready.
  switch (platform::UDPSession::StateOf(session_)) {
    case UDPSessionState::kFailed:
      return absl::InternalError("UDP Session in failure state.");
    case UDPSessionState::kCancelled:
      return absl::CancelledError("UDP Session in cancelled state.");
    case UDPSessionState::kInvalid:
      return absl::InternalError("UDP Session in invalid state.");
    default:
      break;
  }
  const double now = platform::TimeIntervalSinceReferenceDate(clock_.Now());
  // Example: if a write started at 100.0 and has not completed, every new write is refused once
  // now passes 100.0 plus kPendingWriteLimitSeconds.
  if (now - lastWriteStartTime_.load() > kPendingWriteLimitSeconds) {
    return absl::DeadlineExceededError("Timeout in UDP Session write.");
  }
  noteWriteStarted(now);
  writesStarted_.fetch_add(1);
  // The packets live until this returns, which is after the writer task ran.
  writeQueue_->Sync([this, &packets]() { writeOnQueue(packets); });
  return absl::OkStatus();
}

// Runs on the serial writer queue, and writePackets blocks in Sync until it returns, so only one
// batch is handed to the session at a time.
void ZarnUDPSessionPipeWrapper::writeOnQueue(PacketBatch& packets) {
  if (session_->state() != UDPSessionState::kReady) {
    ZarnLog("Dropping queued write, because UDP session was closed.");
    return;
  }
  std::vector<platform::Data> datagrams;
  datagrams.reserve(packets.size());
  for (const privacy::tundra::Packet& packet : packets)
    datagrams.push_back(NSDataFromPacketNoCopy(packet));
  platform::Semaphore done(0, clock_);
  session_->WriteMultipleDatagrams(datagrams, [weak = weak_from_this(),
                                               done](platform::ErrorPtr error) {
    // Signalled before the weak lock, so the waiting writer is released even if the wrapper is
    // already gone.
    done.Signal();
    auto self = weak.lock();
    if (self == nullptr) return;
    if (error != nullptr) {
      ZarnLog("Ignoring failed UDP session write with error %@", error);
      self->writeErrors_.fetch_add(1);
    }
    self->writesCompleted_.fetch_add(1);
    // Completion resets the pending-write start to the distant future, which clears the age check
    // in writePackets.
    self->lastWriteStartTime_.store(platform::kDistantFutureSinceReferenceDate);
  });
  // After kWriteTimeout the writer stops waiting and returns. The counters are not updated until
  // the completion arrives.
  if (!done.Wait(kWriteTimeout)) LOG(ERROR) << "Timeout waiting for UDP write.";
}

void ZarnUDPSessionPipeWrapper::close() {
  {
    base::MutexLock lock(lock_);
    stopped_ = true;
    ZarnLog("[%p] Cancelling session because it is being closed.", this);
    if (session_ != nullptr) session_->Cancel();
  }
  // The wait runs after lock_ is released, so read callbacks arriving during cancellation can take
  // the lock, see stopped_ and return. A timeout here is only logged.
  if (absl::Status status = waitForCancellation(); !status.ok())
    LOG(ERROR) << status;
}

std::string ZarnUDPSessionPipeWrapper::description() const {
  return platform::StringWithFormat(
      "ZarnUDPSessionPipe[%p](session=%@, stopped=%s)", this, session_,
      stopped_.load() ? "YES" : "NO");
}

// The counters are read one at a time, so they can disagree slightly while writes are in flight.
void ZarnUDPSessionPipeWrapper::getDebugInfo(
    privacy::tundra::PacketPipeDebugInfo* debugInfo) const {
  debugInfo->set_writes_started(writesStarted_.load());
  debugInfo->set_writes_completed(writesCompleted_.load());
  debugInfo->set_write_errors(writeErrors_.load());
}

namespace privacy::tundra {

// The pipe owns the wrapper through the shared pointer made by initWithUDPSession, which lets the
// session callbacks hold the wrapper weakly.
ZarnUDPSessionPipe::ZarnUDPSessionPipe(
    std::shared_ptr<platform::UDPSession> session, IPProtocol protocol)
    : wrapper_(ZarnUDPSessionPipeWrapper::initWithUDPSession(std::move(session),
                                                             protocol)) {}

ZarnUDPSessionPipe::~ZarnUDPSessionPipe() = default;

absl::Status ZarnUDPSessionPipe::WritePackets(PacketBatch packets) {
  return wrapper_->writePackets(std::move(packets));
}

void ZarnUDPSessionPipe::ReadPackets(ReadHandler handler) {
  wrapper_->readPackets(std::move(handler));
}

// Always fails with Unimplemented, because the session offers no file descriptor.
absl::StatusOr<int> ZarnUDPSessionPipe::GetFd() const {
  return absl::UnimplementedError(
      "NWUDPSession does not provide a file descriptor");
}

absl::Status ZarnUDPSessionPipe::StopReadingPackets() {
  // Always fails with Unimplemented; stopping the session goes through Close instead.
  return absl::UnimplementedError("NWUDPSession cannot be stopped");
}

// Blocks until the session reports cancellation or the state wait times out.
void ZarnUDPSessionPipe::Close() { wrapper_->close(); }

std::string ZarnUDPSessionPipe::DebugString() {
  return wrapper_->description();
}

void ZarnUDPSessionPipe::GetDebugInfo(PacketPipeDebugInfo* debug_info) {
  wrapper_->getDebugInfo(debug_info);
}

absl::Status ZarnUDPSessionPipe::WaitForReady() {
  return wrapper_->waitForReady();
}

}  // namespace privacy::tundra
