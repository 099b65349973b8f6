#ifndef PLATFORM_NETWORK_EXTENSION_PACKET_TUNNEL_PROVIDER_H_
#define PLATFORM_NETWORK_EXTENSION_PACKET_TUNNEL_PROVIDER_H_

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/functional/any_invocable.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/network_extension/endpoint.h"
#include "platform/network_extension/packet_tunnel_flow.h"
#include "platform/network_extension/tcp_connection.h"
#include "platform/network_extension/tunnel_network_settings.h"
#include "platform/network_extension/udp_session.h"

namespace platform {

// Why the system stops a tunnel, with the platform's numbers.
enum class ProviderStopReason : int64_t {
  kNone = 0,
  kUserInitiated = 1,
  kProviderFailed = 2,
  kNoNetworkAvailable = 3,
  kUnrecoverableNetworkChange = 4,
  kProviderDisabled = 5,
  kAuthenticationCanceled = 6,
  kConfigurationFailed = 7,
  kIdleTimeout = 8,
  kConfigurationDisabled = 9,
  kConfigurationRemoved = 10,
  kSuperceded = 11,
  kUserLogout = 12,
  kUserSwitch = 13,
  kConnectionFailed = 14,
  kSleep = 15,
  kAppUpdate = 16,
};

// What a provider asks of the system that runs it (see system_driver.h). Called
// on the provider's threads; implementations only hand the request on.
class ProviderSystem {
 public:
  virtual ~ProviderSystem() = default;
  // The provider gave its tunnel up; `error` is null when it names none.
  virtual void ProviderCancelledTunnel(ErrorPtr error) = 0;
  // Shows `message` to the user; `completion` runs once, with whether the
  // user acknowledged it, after the alert went away.
  virtual void ProviderDisplayMessage(
      std::string message, absl::AnyInvocable<void(bool)> completion) = 0;
};

// What the system offers a packet-tunnel provider: its packet flow, the
// application of tunnel network settings, UDP sessions outside the tunnel and
// TCP connections through it. The extension's provider derives from it.
//
// Applying settings is asynchronous: the completion runs on the provider's own
// queue, never inside the call. By default settings are recorded and reported
// applied; a program that owns a real tunnel installs an applier that
// configures it. The failure hooks make an update fail or never complete, shape
// the sessions and connections the provider makes, and route through-tunnel
// connections elsewhere (tests point them at a loopback listener).
class PacketTunnelProvider {
 public:
  using SettingsCompletion = absl::AnyInvocable<void(ErrorPtr error)>;
  // Configures the system for `settings` (null: remove them); returns the
  // error, or null when applied.
  using SettingsApplier =
      std::function<ErrorPtr(const TunnelNetworkSettings* settings)>;

  enum class SettingsUpdateBehavior {
    kApply,  // the applier runs and its result is reported
    kFail,   // the update completes with the configured error, applying nothing
    kNeverComplete,  // the completion is never called
  };

  using StartCompletion = absl::AnyInvocable<void(ErrorPtr error)>;
  using Completion = absl::AnyInvocable<void()>;

  explicit PacketTunnelProvider(std::shared_ptr<PacketTunnelFlow> packet_flow);
  virtual ~PacketTunnelProvider();
  PacketTunnelProvider(const PacketTunnelProvider&) = delete;
  PacketTunnelProvider& operator=(const PacketTunnelProvider&) = delete;

  // The entries the system calls, each on a thread of the system's own. A
  // provider overrides them; these defaults complete at once (on the
  // provider's queue), the start without an error. `options` is absent when
  // the tunnel was started without start options.
  virtual void startTunnelWithOptions(std::optional<Value::Dictionary> options,
                                      StartCompletion completionHandler);
  virtual void stopTunnelWithReason(ProviderStopReason reason,
                                    Completion completionHandler);
  virtual void sleepWithCompletionHandler(Completion completionHandler);
  virtual void wake();

  // Tells the system that the tunnel is over, with `error` as the reason (null
  // for none). Without a system attached it does nothing.
  void cancelTunnelWithError(ErrorPtr error);
  // Asks the system to show `message`; `completionHandler` receives whether
  // the user acknowledged it. Without a system it receives false, on the
  // provider's queue.
  void displayMessage(std::string message,
                      absl::AnyInvocable<void(bool)> completionHandler);

  // The system that runs this provider; held weakly. Set by the driver that
  // plays it (system_driver.h).
  void AttachSystem(std::weak_ptr<ProviderSystem> system);

  // The tunnel's packet flow; null when the provider has none.
  std::shared_ptr<PacketTunnelFlow> packet_flow() const;

  // Applies `settings` (null removes the tunnel's settings) and reports through
  // `completion`.
  void SetTunnelNetworkSettings(
      std::shared_ptr<const TunnelNetworkSettings> settings,
      SettingsCompletion completion);

  // A UDP session to `remote`, from `local` when given, outside the tunnel.
  std::shared_ptr<UDPSession> CreateUDPSession(
      const HostEndpoint& remote, const std::optional<HostEndpoint>& local);

  // A TCP connection to `remote` through the tunnel (bound to a TUN flow's
  // interface). TLS is not available here: asking for it gives a connection
  // that fails with kNetworkExtensionErrorUnsupported.
  std::shared_ptr<TCPConnection> CreateTCPConnectionThroughTunnel(
      const HostEndpoint& remote, bool enable_tls,
      std::shared_ptr<const TLSParameters> tls_parameters);

  // What was applied last (null before any update or after a removal), and how
  // many updates were asked for.
  std::shared_ptr<const TunnelNetworkSettings> tunnel_network_settings() const;
  size_t settings_updates() const;
  // The latest session and connection made, while someone holds them.
  std::shared_ptr<UDPSession> last_udp_session() const;
  std::shared_ptr<TCPConnection> last_tcp_connection() const;

  void SetSettingsApplier(SettingsApplier applier);

  // Failure hooks.
  void SetSettingsUpdateBehavior(SettingsUpdateBehavior behavior,
                                 ErrorPtr error = nullptr);
  // The completions that kNeverComplete holds back, and a way to let them come
  // late: each runs on the provider's queue with `error`.
  size_t pending_settings_updates() const;
  void CompletePendingSettingsUpdates(ErrorPtr error);
  void SetUDPSessionOptions(UDPSession::Options options);
  void SetTCPConnectionOptions(TCPConnection::Options options);
  void RedirectTunnelConnections(std::optional<HostEndpoint> endpoint);

 private:
  const std::shared_ptr<PacketTunnelFlow> packet_flow_;
  const std::shared_ptr<SerialQueue> queue_;
  struct Record {
    base::Mutex mu;
    std::shared_ptr<const TunnelNetworkSettings> applied ABSL_GUARDED_BY(mu);
  };
  const std::shared_ptr<Record> record_;

  mutable base::Mutex mu_;
  SettingsApplier applier_ ABSL_GUARDED_BY(mu_);
  SettingsUpdateBehavior behavior_ ABSL_GUARDED_BY(mu_) =
      SettingsUpdateBehavior::kApply;
  ErrorPtr behavior_error_ ABSL_GUARDED_BY(mu_);
  std::vector<SettingsCompletion> never_completed_ ABSL_GUARDED_BY(mu_);
  size_t settings_updates_ ABSL_GUARDED_BY(mu_) = 0;
  UDPSession::Options udp_options_ ABSL_GUARDED_BY(mu_);
  TCPConnection::Options tcp_options_ ABSL_GUARDED_BY(mu_);
  std::optional<HostEndpoint> tcp_redirect_ ABSL_GUARDED_BY(mu_);
  std::weak_ptr<UDPSession> last_udp_session_ ABSL_GUARDED_BY(mu_);
  std::weak_ptr<TCPConnection> last_tcp_connection_ ABSL_GUARDED_BY(mu_);
  std::weak_ptr<ProviderSystem> system_ ABSL_GUARDED_BY(mu_);
};

// How long an update of the tunnel settings may take before a waiting caller
// gives up.
inline constexpr absl::Duration kTunnelSettingsUpdateTimeout =
    absl::Seconds(30);

struct TunnelSettingsUpdateResult {
  bool timed_out = false;  // the update did not complete in time (it may still
                           // complete later)
  ErrorPtr error;  // the update's own error; null when applied or timed out
};

// Applies `settings` through `provider` and waits for the outcome at most
// `timeout` on `clock`: the blocking update that a data path makes before each
// new session. A completion arriving after the time-out changes nothing.
TunnelSettingsUpdateResult UpdateTunnelNetworkSettingsAndWait(
    PacketTunnelProvider& provider,
    std::shared_ptr<const TunnelNetworkSettings> settings,
    absl::Duration timeout = kTunnelSettingsUpdateTimeout,
    Clock& clock = DefaultClock());

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_PACKET_TUNNEL_PROVIDER_H_
