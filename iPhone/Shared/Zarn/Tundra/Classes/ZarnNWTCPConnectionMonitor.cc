#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnNWTCPConnectionMonitor.h"

#include <utility>

#include "iPhone/Shared/Zarn/Classes/ZarnKVO.h"
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"
#include "platform/foundation/key_value_observing.h"

namespace {

constexpr absl::string_view kViableKeyPath =
    platform::TCPConnection::kViableKey;

}  // namespace

std::shared_ptr<ZarnNWTCPConnectionMonitor>
ZarnNWTCPConnectionMonitor::initWithTCPConnection(
    std::shared_ptr<platform::TCPConnection> connection) {
  if (connection == nullptr) return nullptr;
  auto monitor =
      std::make_shared<ZarnNWTCPConnectionMonitor>(std::move(connection));
  monitor->observeConnection();
  return monitor;
}

ZarnNWTCPConnectionMonitor::ZarnNWTCPConnectionMonitor(
    std::shared_ptr<platform::TCPConnection> connection)
    : connection_(std::move(connection)), clock_(platform::DefaultClock()) {}

void ZarnNWTCPConnectionMonitor::observeConnection() {
  setObserverHandler(
      *connection_,
      [weak = weak_from_this()](
          const std::string& keyPath, platform::Observable* object,
          const platform::Value::Dictionary& change, void* context) {
        auto self = weak.lock();
        if (self == nullptr || keyPath != kViableKeyPath) return;
        auto it = change.find(platform::kKeyValueChangeNewKey);
        if (it != change.end())
          self->observeViableChangedTo(it->second.BoolValue());
      });
  addObserverForKeyPath(*connection_, kViableKeyPath,
                        platform::kKeyValueObservingOptionNew, nullptr);
  // Read under the lock: a change reported meanwhile waits for it and is
  // recorded after the read, and the connection makes a change readable before
  // it reports it, so the older of the two never has the last word.
  base::MutexLock lock(viableMutex_);
  viable_ = connection_->viable();
}

ZarnNWTCPConnectionMonitor::~ZarnNWTCPConnectionMonitor() {
  removeObserverForKeyPath(*connection_, kViableKeyPath);
}

void ZarnNWTCPConnectionMonitor::observeViableChangedTo(bool viable) {
  {
    base::MutexLock lock(viableMutex_);
    viable_ = viable;
  }
  viableCondition_.SignalAll();
}

absl::Status ZarnNWTCPConnectionMonitor::waitForReady() {
  base::MutexLock lock(viableMutex_);
  const absl::Time deadline = clock_.Now() + kReadyTimeout;
  if (clock_.WaitUntil(viableMutex_, viableCondition_, deadline, [this] {
        viableMutex_.AssertHeld();
        return viable_;
      })) {
    return absl::OkStatus();
  }
  // Cancelling reports the connection's changes, which the observer records
  // under the lock.
  lock.Unlock();
  ZarnLog("[%p] Timeout waiting for NWTCPConnection to become ready.", this);
  connection_->Cancel();
  return absl::DeadlineExceededError(
      "Timeout waiting for NWTCPConnection to become ready.");
}
