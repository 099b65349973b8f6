#ifndef PLATFORM_NETWORK_EXTENSION_SYSTEM_DRIVER_H_
#define PLATFORM_NETWORK_EXTENSION_SYSTEM_DRIVER_H_

#include <memory>
#include <optional>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/functional/any_invocable.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/network_extension/packet_tunnel_provider.h"

namespace platform {

// Plays the system for one packet-tunnel provider: calls its entries the way
// the system does, each on the driver's own thread (the serial queue
// "platform.system"), and takes what the provider asks of the system.
//
// Everything that crosses the driver is plain data (start options, stop
// reasons, error objects, message texts) and every answer comes back through
// the observer, so the driver serves a test in the same process as well as a
// program that stands in for the system in another process: such a program
// turns its requests into the calls below and forwards the observer's events.
//
// The driver holds the provider strongly until Release, as the system keeps a
// provider until it tears the extension down; the provider holds the driver
// weakly.
class PacketTunnelSystemDriver final
    : public ProviderSystem,
      public std::enable_shared_from_this<PacketTunnelSystemDriver> {
 public:
  // What the provider did, on the driver's queue for the completions and on
  // the provider's thread for its own requests. Default bodies ignore the
  // event; an alert that nobody shows counts as not acknowledged.
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void TunnelStartCompleted(ErrorPtr /*error*/) {}
    virtual void TunnelStopCompleted() {}
    virtual void SleepCompleted() {}
    virtual void TunnelCancelled(ErrorPtr /*error*/) {}
    // The user's answer goes to `dismissed`, once, from any thread.
    virtual void MessageDisplayed(std::string /*message*/,
                                  absl::AnyInvocable<void(bool)> dismissed) {
      dismissed(false);
    }
  };

  // Attaches itself to `provider` as its system. The observer is held
  // strongly.
  static std::shared_ptr<PacketTunnelSystemDriver> Create(
      std::shared_ptr<PacketTunnelProvider> provider,
      std::shared_ptr<Observer> observer);
  ~PacketTunnelSystemDriver() override;
  PacketTunnelSystemDriver(const PacketTunnelSystemDriver&) = delete;
  PacketTunnelSystemDriver& operator=(const PacketTunnelSystemDriver&) = delete;

  // The system's requests. Each returns at once; the entry runs on the
  // driver's queue and its completion reaches the observer. After Release
  // they do nothing.
  void StartTunnel(std::optional<Value::Dictionary> options);
  void StopTunnel(ProviderStopReason reason);
  void Sleep();
  void Wake();

  // Drops the provider, as the system does when it tears the extension down.
  void Release();
  // The provider, until Release.
  std::shared_ptr<PacketTunnelProvider> provider() const;
  // Waits until every request made so far has been handed to the provider.
  void Flush();

  // ProviderSystem.
  void ProviderCancelledTunnel(ErrorPtr error) override;
  void ProviderDisplayMessage(
      std::string message, absl::AnyInvocable<void(bool)> completion) override;

 private:
  PacketTunnelSystemDriver(std::shared_ptr<PacketTunnelProvider> provider,
                           std::shared_ptr<Observer> observer);
  // Runs `entry` with the provider on the driver's queue, while there is one.
  void Enter(absl::AnyInvocable<void(PacketTunnelProvider&)> entry);

  const std::shared_ptr<Observer> observer_;
  const std::shared_ptr<SerialQueue> queue_;
  mutable base::Mutex mu_;
  std::shared_ptr<PacketTunnelProvider> provider_ ABSL_GUARDED_BY(mu_);
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_SYSTEM_DRIVER_H_
