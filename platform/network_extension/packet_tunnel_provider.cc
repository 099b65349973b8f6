/*
 * Hands the tunnel's packet flow to callers and answers each lifecycle call and each settings
 * update through completions run on the provider's own serial queue, never inside the call.
 * Settings updates follow a behavior that can be changed: applied through an optional applier,
 * failed with a stored error, or held until CompletePendingSettingsUpdates. mu_ guards the
 * configuration, counters and held completions. Applied settings live in a shared record that
 * queued tasks keep alive. Cancel and message requests go to a weakly held system, and UDP and TCP
 * factories use the configured options and keep weak handles to what they last made.
 */
#include "platform/network_extension/packet_tunnel_provider.h"

#include <utility>

#include "platform/dispatch/semaphore.h"
#include "platform/network_extension/network_extension_error.h"
#include "platform/network_extension/tun_packet_flow.h"

namespace platform {

PacketTunnelProvider::PacketTunnelProvider(
    std::shared_ptr<PacketTunnelFlow> packet_flow)
    : packet_flow_(std::move(packet_flow)),
      queue_(SerialQueue::Create("platform.provider")),
      record_(std::make_shared<Record>()) {}

PacketTunnelProvider::~PacketTunnelProvider() = default;

void PacketTunnelProvider::startTunnelWithOptions(
    std::optional<Value::Dictionary> /*options*/,
    StartCompletion completionHandler) {
  // Starting always succeeds with a null error.
  queue_->Async([completion = std::move(completionHandler)]() mutable {
    completion(nullptr);
  });
}

void PacketTunnelProvider::stopTunnelWithReason(ProviderStopReason /*reason*/,
                                                Completion completionHandler) {
  queue_->Async(std::move(completionHandler));
}

void PacketTunnelProvider::sleepWithCompletionHandler(
    Completion completionHandler) {
  queue_->Async(std::move(completionHandler));
}

// Waking does nothing.
void PacketTunnelProvider::wake() {}

void PacketTunnelProvider::cancelTunnelWithError(ErrorPtr error) {
  std::shared_ptr<ProviderSystem> system;
  {
    base::MutexLock lock(mu_);
    // The system is taken under mu_ but called after the lock is released, so mu_ is not held
    // while system code runs and can call back into the provider.
    system = system_.lock();
  }
  if (system != nullptr) system->ProviderCancelledTunnel(std::move(error));
}

void PacketTunnelProvider::displayMessage(
    std::string message, absl::AnyInvocable<void(bool)> completionHandler) {
  std::shared_ptr<ProviderSystem> system;
  {
    base::MutexLock lock(mu_);
    system = system_.lock();
  }
  // With no system attached, or one already gone, the message counts as not shown; the false
  // answer is still delivered on the queue.
  if (system == nullptr) {
    queue_->Async([completion = std::move(completionHandler)]() mutable {
      completion(false);
    });
    return;
  }
  system->ProviderDisplayMessage(std::move(message),
                                 std::move(completionHandler));
}

void PacketTunnelProvider::AttachSystem(std::weak_ptr<ProviderSystem> system) {
  base::MutexLock lock(mu_);
  system_ = std::move(system);
}

size_t PacketTunnelProvider::pending_settings_updates() const {
  base::MutexLock lock(mu_);
  return never_completed_.size();
}

void PacketTunnelProvider::CompletePendingSettingsUpdates(ErrorPtr error) {
  std::vector<SettingsCompletion> pending;
  {
    base::MutexLock lock(mu_);
    // The swap empties the held list under the lock, so completions held after this point stay
    // held. Each taken completion runs on the queue with the same error.
    pending.swap(never_completed_);
  }
  for (SettingsCompletion& completion : pending) {
    queue_->Async([completion = std::move(completion), error]() mutable {
      completion(error);
    });
  }
}

std::shared_ptr<PacketTunnelFlow> PacketTunnelProvider::packet_flow() const {
  return packet_flow_;
}

void PacketTunnelProvider::SetTunnelNetworkSettings(
    std::shared_ptr<const TunnelNetworkSettings> settings,
    SettingsCompletion completion) {
  base::MutexLock lock(mu_);
  // Every request is counted, whichever behavior handles it.
  ++settings_updates_;
  switch (behavior_) {
    case SettingsUpdateBehavior::kNeverComplete:
      // Held until CompletePendingSettingsUpdates; nothing else completes it.
      never_completed_.push_back(std::move(completion));
      return;
    case SettingsUpdateBehavior::kFail:
      // The error is captured when the request is made, so a later SetSettingsUpdateBehavior does
      // not change the answer to a request already queued.
      queue_->Async([completion = std::move(completion),
                     error = behavior_error_]() mutable { completion(error); });
      return;
    case SettingsUpdateBehavior::kApply:
      break;
  }
  // The applier runs on the provider's queue, so updates are applied one at a
  // time in the order asked for. What the task records outlives the provider,
  // since a queued task may run after it is gone.
  queue_->Async([record = record_, settings = std::move(settings),
                 completion = std::move(completion),
                 applier = applier_]() mutable {
    // The applier is captured when the request is made. With none set the update succeeds. Only a
    // success replaces the recorded settings; after a failure the previous ones stay.
    ErrorPtr error = applier ? applier(settings.get()) : nullptr;
    if (error == nullptr) {
      base::MutexLock lock(record->mu);
      record->applied = std::move(settings);
    }
    completion(error);
  });
}

std::shared_ptr<UDPSession> PacketTunnelProvider::CreateUDPSession(
    const HostEndpoint& remote, const std::optional<HostEndpoint>& local) {
  base::MutexLock lock(mu_);
  std::shared_ptr<UDPSession> session =
      UDPSession::Create(remote, local, udp_options_);
  // Held weakly, so the provider does not keep the session alive; last_udp_session returns null
  // once the session is gone.
  last_udp_session_ = session;
  return session;
}

std::shared_ptr<TCPConnection>
PacketTunnelProvider::CreateTCPConnectionThroughTunnel(
    const HostEndpoint& remote, bool enable_tls,
    std::shared_ptr<const TLSParameters> tls_parameters) {
  base::MutexLock lock(mu_);
  TCPConnection::Options options = tcp_options_;
  // Over a TUN flow, connections are bound to the tunnel's interface unless the options already
  // name a device.
  if (const auto* tun = dynamic_cast<const TunPacketFlow*>(packet_flow_.get());
      tun != nullptr && options.bind_to_device.empty()) {
    options.bind_to_device = tun->interface_name();
  }
  if (enable_tls) {
    // A TLS request does not fail this call; the connection is created with fail_with set to an
    // unsupported error.
    options.fail_with =
        NetworkExtensionError(kNetworkExtensionErrorUnsupported,
                              "TLS connections are not available here.");
  }
  std::shared_ptr<TCPConnection> connection =
      TCPConnection::Create(tcp_redirect_.value_or(remote), options);
  last_tcp_connection_ = connection;
  return connection;
}

std::shared_ptr<const TunnelNetworkSettings>
PacketTunnelProvider::tunnel_network_settings() const {
  // The record's own mutex is taken, not mu_, because that is the lock the applying tasks take
  // when they write it.
  base::MutexLock lock(record_->mu);
  return record_->applied;
}

size_t PacketTunnelProvider::settings_updates() const {
  base::MutexLock lock(mu_);
  return settings_updates_;
}

std::shared_ptr<UDPSession> PacketTunnelProvider::last_udp_session() const {
  base::MutexLock lock(mu_);
  return last_udp_session_.lock();
}

std::shared_ptr<TCPConnection> PacketTunnelProvider::last_tcp_connection()
    const {
  base::MutexLock lock(mu_);
  return last_tcp_connection_.lock();
}

void PacketTunnelProvider::SetSettingsApplier(SettingsApplier applier) {
  base::MutexLock lock(mu_);
  applier_ = std::move(applier);
}

void PacketTunnelProvider::SetSettingsUpdateBehavior(
    SettingsUpdateBehavior behavior, ErrorPtr error) {
  base::MutexLock lock(mu_);
  behavior_ = behavior;
  behavior_error_ = std::move(error);
}

void PacketTunnelProvider::SetUDPSessionOptions(UDPSession::Options options) {
  base::MutexLock lock(mu_);
  udp_options_ = options;
}

void PacketTunnelProvider::SetTCPConnectionOptions(
    TCPConnection::Options options) {
  base::MutexLock lock(mu_);
  tcp_options_ = std::move(options);
}

void PacketTunnelProvider::RedirectTunnelConnections(
    std::optional<HostEndpoint> endpoint) {
  base::MutexLock lock(mu_);
  tcp_redirect_ = std::move(endpoint);
}

TunnelSettingsUpdateResult UpdateTunnelNetworkSettingsAndWait(
    PacketTunnelProvider& provider,
    std::shared_ptr<const TunnelNetworkSettings> settings,
    absl::Duration timeout, Clock& clock) {
  // The completion may come after the waiter gave up: it owns what it writes
  // to.
  struct Outcome {
    base::Mutex mu;
    ErrorPtr error ABSL_GUARDED_BY(mu);
  };
  auto outcome = std::make_shared<Outcome>();
  // The semaphore waits by the given clock, so the timeout is measured on that clock.
  Semaphore done(0, clock);
  provider.SetTunnelNetworkSettings(std::move(settings),
                                    [outcome, done](ErrorPtr error) {
                                      {
                                        base::MutexLock lock(outcome->mu);
                                        outcome->error = std::move(error);
                                      }
                                      done.Signal();
                                    });
  TunnelSettingsUpdateResult result;
  // On timeout the result carries no error. A later completion still writes into `outcome`, which
  // its shared pointer keeps alive.
  if (!done.Wait(timeout)) {
    result.timed_out = true;
    return result;
  }
  // The lock pairs with the completion's write, which runs on the provider's queue thread.
  base::MutexLock lock(outcome->mu);
  result.error = outcome->error;
  return result;
}

}  // namespace platform
