/*
 * Implements the driver that stands in for the system. Enter wraps each request (start, stop,
 * sleep, wake) into a task on the driver's serial queue. When the task runs, it reads the provider
 * under mu_ and is skipped once Release has cleared it. Completions the provider reports go to the
 * observer from whichever thread calls them. The provider's own requests (cancel, display message)
 * arrive through the ProviderSystem overrides.
 */
#include "platform/network_extension/system_driver.h"

#include <utility>

namespace platform {

std::shared_ptr<PacketTunnelSystemDriver> PacketTunnelSystemDriver::Create(
    std::shared_ptr<PacketTunnelProvider> provider,
    std::shared_ptr<Observer> observer) {
  // new is used because the constructor is private. The driver must already be owned by a
  // shared_ptr before AttachSystem, since Enter relies on shared_from_this.
  std::shared_ptr<PacketTunnelSystemDriver> driver(
      new PacketTunnelSystemDriver(provider, std::move(observer)));
  // A null provider is stored as is, so every later entry does nothing.
  if (provider != nullptr) provider->AttachSystem(driver);
  return driver;
}

// A null observer is replaced by a default Observer, so observer_ is never null and the callbacks
// can call it without checking.
PacketTunnelSystemDriver::PacketTunnelSystemDriver(
    std::shared_ptr<PacketTunnelProvider> provider,
    std::shared_ptr<Observer> observer)
    : observer_(observer != nullptr ? std::move(observer)
                                    : std::make_shared<Observer>()),
      queue_(SerialQueue::Create("platform.system")),
      provider_(std::move(provider)) {}

PacketTunnelSystemDriver::~PacketTunnelSystemDriver() = default;

void PacketTunnelSystemDriver::Enter(
    absl::AnyInvocable<void(PacketTunnelProvider&)> entry) {
  queue_->Async(
      [self = shared_from_this(), entry = std::move(entry)]() mutable {
        std::shared_ptr<PacketTunnelProvider> provider = self->provider();
        if (provider != nullptr) entry(*provider);
      });
}

void PacketTunnelSystemDriver::StartTunnel(
    std::optional<Value::Dictionary> options) {
  // The observer is captured by value rather than reached through the driver, so a completion the
  // provider calls later still has it.
  Enter([observer = observer_,
         options = std::move(options)](PacketTunnelProvider& provider) mutable {
    provider.startTunnelWithOptions(
        std::move(options),
        [observer](ErrorPtr error) { observer->TunnelStartCompleted(error); });
  });
}

void PacketTunnelSystemDriver::StopTunnel(ProviderStopReason reason) {
  Enter([observer = observer_, reason](PacketTunnelProvider& provider) {
    provider.stopTunnelWithReason(
        reason, [observer] { observer->TunnelStopCompleted(); });
  });
}

void PacketTunnelSystemDriver::Sleep() {
  Enter([observer = observer_](PacketTunnelProvider& provider) {
    provider.sleepWithCompletionHandler(
        [observer] { observer->SleepCompleted(); });
  });
}

void PacketTunnelSystemDriver::Wake() {
  Enter([](PacketTunnelProvider& provider) { provider.wake(); });
}

void PacketTunnelSystemDriver::Release() {
  std::shared_ptr<PacketTunnelProvider> provider;
  {
    base::MutexLock lock(mu_);
    provider.swap(provider_);
  }
  // The provider may go now; its last reference must not be dropped under the
  // lock, since its teardown may reach back here.
}

std::shared_ptr<PacketTunnelProvider> PacketTunnelSystemDriver::provider()
    const {
  base::MutexLock lock(mu_);
  return provider_;
}

// An empty task on a serial queue returns only after every task queued before it has run. Each
// earlier Enter has then called the provider or skipped it.
void PacketTunnelSystemDriver::Flush() {
  queue_->Sync([] {});
}

// Runs on the caller's thread and goes to the observer without passing through the driver's queue.
void PacketTunnelSystemDriver::ProviderCancelledTunnel(ErrorPtr error) {
  observer_->TunnelCancelled(std::move(error));
}

void PacketTunnelSystemDriver::ProviderDisplayMessage(
    std::string message, absl::AnyInvocable<void(bool)> completion) {
  // The user's answer may come at once, inside this call: it is handed to the
  // driver's queue so that the provider never sees it synchronously.
  observer_->MessageDisplayed(
      std::move(message), [queue = queue_, completion = std::move(completion)](
                              bool acknowledged) mutable {
        queue->Async([completion = std::move(completion),
                      acknowledged]() mutable { completion(acknowledged); });
      });
}

}  // namespace platform
