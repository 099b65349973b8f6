/*
 * Runs one tunnel session. Provision obtains an egress, and its results come back through
 * Provisioned or ProvisioningFailure. The session then builds the tunnel description, starts the
 * datapath and points it at the active network using an address chosen by the selector. Data-path
 * events drive a reattempt timer that tries the remaining egress addresses before reporting a
 * disconnection. Outcomes reach the registered NotificationInterface as tasks posted to
 * notification_thread_, which are dropped once the session is stopped. The ...Locked methods are
 * reached from callers that hold mutex_, and timer callbacks reach the session only through
 * guard_.
 */
#include "privacy/net/tundra/session.h"

#include <sys/socket.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "privacy/net/tundra/utils/ip_range.h"
#include "privacy/net/tundra/utils/status.h"

namespace privacy::tundra {
namespace {

// The DNS servers of the tunnel: a public resolver run by a neutral operator,
// with two addresses per family so one can fail.
constexpr const char* kTunnelDnsV4[] = {"9.9.9.9", "149.112.112.112"};
constexpr const char* kTunnelDnsV6[] = {"2620:fe::fe", "2620:fe::9"};

// Used as the initializer of config_, so a null collaborator fails the CHECKs during construction,
// before the constructor body runs. The config is returned unchanged. The clock is not checked: a
// null clock selects real_clock_.
const TundraConfig& CheckCollaborators(
    const TundraConfig& config, const Auth* auth,
    const EgressManager* egress_manager, const DatapathInterface* datapath,
    const VpnServiceInterface* vpn_service, const TimerManager* timer_manager,
    const HttpFetcherInterface* http_fetcher,
    const TunnelManagerInterface* tunnel_manager,
    const utils::LooperThread* notification_thread) {
  CHECK(datapath != nullptr) << "datapath";
  CHECK(vpn_service != nullptr) << "vpn_service";
  CHECK(timer_manager != nullptr) << "timer_manager";
  CHECK(http_fetcher != nullptr) << "http_fetcher";
  CHECK(notification_thread != nullptr) << "notification_thread";
  CHECK(auth != nullptr) << "auth";
  CHECK(egress_manager != nullptr) << "egress_manager";
  CHECK(tunnel_manager != nullptr) << "tunnel_manager";
  return config;
}

// A tunnel-description address from its text; the family follows the text.
absl::StatusOr<TunFdData::IpRange> ProtoIpRange(const std::string& text) {
  // A parse failure is returned as is. Family AF_INET maps to IPV4, any other nonzero family maps
  // to IPV6, and family 0 leaves the field unset. The prefix is copied only when the text carried
  // one, so "fd00::1/64" becomes IPV6 with prefix 64.
  absl::StatusOr<utils::IPRange> range = utils::IPRange::Parse(text);
  if (!range.ok()) return range.status();
  TunFdData::IpRange proto;
  proto.set_ip_range(range->address());
  if (range->family() == AF_INET) {
    proto.set_ip_family(TunFdData::IpRange::IPV4);
  } else if (range->family() != 0) {
    proto.set_ip_family(TunFdData::IpRange::IPV6);
  }
  if (range->prefix().has_value()) proto.set_prefix(*range->prefix());
  return proto;
}

void AddDnsAddress(TunFdData* tun_fd_data, const char* address,
                   TunFdData::IpRange::IpFamily family, int prefix) {
  // Each DNS entry is a single host: callers pass 32 for IPv4 and 128 for IPv6.
  TunFdData::IpRange* dns = tun_fd_data->add_tunnel_dns_addresses();
  dns->set_ip_family(family);
  dns->set_ip_range(address);
  dns->set_prefix(prefix);
}

}  // namespace

absl::string_view Session::StateName(State state) {
  switch (state) {
    case State::kInitialized:
      return "kInitialized";
    case State::kEgressSessionCreated:
      return "kEgressSessionCreated";
    case State::kConnected:
      return "kConnected";
    case State::kSessionError:
      return "kSessionError";
    case State::kPermanentError:
      return "kPermanentError";
  }
  // Reached only for a value outside the enumerators; such a value is logged as kInitialized.
  return "kInitialized";
}

Session::Session(const TundraConfig& config, std::unique_ptr<Auth> auth,
                 std::unique_ptr<EgressManager> egress_manager,
                 std::unique_ptr<DatapathInterface> datapath,
                 VpnServiceInterface* vpn_service, TimerManager* timer_manager,
                 HttpFetcherInterface* http_fetcher,
                 TunnelManagerInterface* tunnel_manager,
                 std::optional<NetworkInfo> network,
                 utils::LooperThread* notification_thread, TundraClock* clock)
    : config_(CheckCollaborators(
          config, auth.get(), egress_manager.get(), datapath.get(), vpn_service,
          timer_manager, http_fetcher, tunnel_manager, notification_thread)),
      datapath_(std::move(datapath)),
      vpn_service_(vpn_service),
      http_fetcher_(http_fetcher, notification_thread),
      notification_thread_(notification_thread),
      tunnel_manager_(tunnel_manager),
      datapath_address_selector_(config_),
      active_network_(std::move(network)),
      fetch_counters_timer_(timer_manager),
      datapath_reattempt_timer_(timer_manager),
      clock_(clock != nullptr ? clock : &real_clock_) {
  provision_notification_thread_ =
      std::make_unique<utils::LooperThread>("Provision Notification Thread");
  provision_ = std::make_unique<Provision>(
      config_, std::move(auth), std::move(egress_manager), http_fetcher, this,
      provision_notification_thread_.get());
  datapath_->RegisterNotificationHandler(this);
}

Session::~Session() {
  // No timer expiry or HTTP reply reaches the session from here on, and
  // provisioning results still queued find it stopped.
  guard_->Invalidate();
  // Both flags are set so that calls still running and tasks already posted see the session as
  // stopped. The timers are cancelled under the lock because expiry handlers take the same mutex.
  stopped_.store(true);
  posts_wanted_->store(false);
  {
    absl::MutexLock lock(&mutex_);
    fetch_counters_timer_.Cancel();
    datapath_reattempt_timer_.Cancel();
  }
  // Drained before Provision goes, since its queued results call into the
  // session, which may call into Provision.
  provision_notification_thread_->Stop();
  // Join waits for queued provisioning results to finish before provision_ is destroyed, because
  // those results may call back into Provision through the session.
  provision_notification_thread_->Join();
  provision_.reset();
}

void Session::RegisterNotificationHandler(NotificationInterface* notification) {
  notification_ = notification;
}

template <typename Notify>
void Session::PostToReceiver(Notify notify) {
  // Checked twice: here, so nothing is queued once stopped, and in the task through the captured
  // posts_wanted_ handle, so an event queued before Stop but run after it is dropped. The receiver
  // pointer is captured at post time.
  if (stopped_.load() || notification_ == nullptr) return;
  notification_thread_->Post([receiver = notification_, wanted = posts_wanted_,
                              notify = std::move(notify)]() {
    if (!wanted->load()) {
      LOG(INFO) << "Dropping an event of a stopped session.";
      return;
    }
    notify(receiver);
  });
}

absl::Status Session::StartTimerLocked(TimerSlot& slot, absl::Duration duration,
                                       ExpiryHandler handler,
                                       absl::string_view label) {
  // The callback holds guard_ and a member-function pointer rather than the session. After the
  // destructor invalidates the guard, expiries do nothing. The expiry token is passed on so the
  // handler can reject expiries of a cancelled timer.
  return slot.Start(
      duration,
      [guard = guard_, handler](TimerSlot::Expiry expiry) {
        guard->Run([&](Session* session) { (session->*handler)(expiry); });
      },
      label);
}

// ---------------------------------------------------------------------------
// Lifecycle

void Session::Start() {
  absl::MutexLock lock(&mutex_);
  LOG(INFO) << "Starting session";
  // Provisioning results arrive later through Provisioned or ProvisioningFailure; this call only
  // starts the request.
  provision_->Start();
}

void Session::Stop(bool force_fail_open) {
  absl::MutexLock lock(&mutex_);
  // Stop does not clear notification_, but once these flags are set every later or already queued
  // notification is dropped.
  stopped_.store(true);
  posts_wanted_->store(false);
  fetch_counters_timer_.Cancel();
  datapath_reattempt_timer_.Cancel();
  provision_->Stop();
  // The datapath is released here, so a repeated Stop skips it, and later Provisioned calls would
  // see no datapath.
  if (datapath_ != nullptr) {
    datapath_->Stop();
    datapath_.reset();
  }
  tunnel_manager_->DatapathStopped(force_fail_open);
}

void Session::SetStateLocked(State state, const absl::Status& status) {
  // The log shows the old state because it runs before state_ is replaced. latest_status_ keeps
  // the status for GetDebugInfo.
  LOG(INFO) << "Transitioning from " << StateName(state_) << " to "
            << StateName(state);
  state_ = state;
  latest_status_ = status;
  switch (state) {
    case State::kConnected:
      PostToReceiver([](NotificationInterface* receiver) {
        receiver->ControlPlaneConnected();
      });
      // Only entering kConnected starts the counter-fetch timer. The two intermediate states
      // notify nobody.
      StartFetchCountersTimerLocked();
      break;
    case State::kSessionError:
      PostToReceiver([status](NotificationInterface* receiver) {
        receiver->ControlPlaneDisconnected(status);
      });
      break;
    case State::kPermanentError:
      PostToReceiver([status](NotificationInterface* receiver) {
        receiver->PermanentFailure(status);
      });
      break;
    case State::kInitialized:
    case State::kEgressSessionCreated:
      break;
  }
}

// ---------------------------------------------------------------------------
// Provisioning results

void Session::Provisioned(const AddEgressResponse& egress_response,
                          bool is_rekey) {
  // Provisioning results may arrive after Stop, so they are dropped here rather than restarting a
  // stopped datapath.
  absl::MutexLock lock(&mutex_);
  if (stopped_.load()) {
    LOG(INFO) << "Session is stopped, ignoring the provisioned egress.";
    return;
  }
  LOG(INFO) << "Establishing ZarnDataplane [IPsec | Bridge]";
  last_rekey_time_ = clock_->Now();
  add_egress_response_ = egress_response;
  absl::StatusOr<privacy::zarn::ZarnDataplaneResponse> dataplane =
      egress_response.zarn_dataplane_response();
  // If the response has no data-plane part, uplink_spi_ keeps its earlier value.
  if (dataplane.ok()) uplink_spi_ = dataplane->uplink_spi();

  if (datapath_ == nullptr) {
    LOG(ERROR) << "No datapath found while rekeying";
    SetStateLocked(State::kSessionError,
                   absl::InternalError("datapath_ == nullptr"));
    return;
  }
  // A rekey reuses the running datapath. The state and egress address list are left untouched.
  if (is_rekey) {
    RekeyDatapathLocked();
    return;
  }
  // An answer without a data-plane part (IKE) leaves no address to try, which
  // the first network switch reports as a session error.
  egress_addresses_.clear();
  if (dataplane.ok()) {
    egress_addresses_.assign(dataplane->egress_point_sock_addr().begin(),
                             dataplane->egress_point_sock_addr().end());
  }
  // The order matters. The selector is reset from the freshly assigned egress_addresses_, and
  // StartDatapathLocked proceeds only in kEgressSessionCreated, so swapping these lines would make
  // it log and return.
  SetStateLocked(State::kEgressSessionCreated, absl::OkStatus());
  ResetAllDatapathReattemptsLocked();
  StartDatapathLocked();
}

void Session::ProvisioningFailure(absl::Status status, bool permanent) {
  absl::MutexLock lock(&mutex_);
  if (stopped_.load()) {
    LOG(INFO) << "Session is stopped, ignoring provisioning failure: "
              << status;
    return;
  }
  // A permanent failure notifies PermanentFailure; any other failure notifies
  // ControlPlaneDisconnected with the same status.
  SetStateLocked(permanent ? State::kPermanentError : State::kSessionError,
                 status);
}

// ---------------------------------------------------------------------------
// Tunnel

absl::Status Session::BuildTunFdDataLocked(TunFdData* tun_fd_data) const {
  // On success the description holds four fixed DNS hosts, the MTU when dynamic MTU is enabled,
  // and one tunnel address per user private range. On error it may be partly filled, and callers
  // discard it.
  if (!add_egress_response_.has_value()) {
    return absl::FailedPreconditionError(
        "AddEgressResponse is not initialized");
  }
  tun_fd_data->set_is_metered(false);
  if (config_.dynamic_mtu_enabled()) tun_fd_data->set_mtu(tunnel_mtu_);
  for (const char* address : kTunnelDnsV4) {
    AddDnsAddress(tun_fd_data, address, TunFdData::IpRange::IPV4, 32);
  }
  for (const char* address : kTunnelDnsV6) {
    AddDnsAddress(tun_fd_data, address, TunFdData::IpRange::IPV6, 128);
  }

  absl::StatusOr<privacy::zarn::ZarnDataplaneResponse> dataplane =
      add_egress_response_->zarn_dataplane_response();
  if (!dataplane.ok()) return dataplane.status();
  if (dataplane->user_private_ip().empty()) {
    return absl::InvalidArgumentError("missing user_private_ip");
  }
  for (const privacy::zarn::IpRange& ip : dataplane->user_private_ip()) {
    std::string text;
    switch (ip.ip_case()) {
      case privacy::zarn::IpRange::kIpv4Range:
        text = ip.ipv4_range();
        break;
      case privacy::zarn::IpRange::kIpv6Range:
        text = ip.ipv6_range();
        break;
      default:
        return absl::InvalidArgumentError("ip range is neither IPv4 nor IPv6");
    }
    absl::StatusOr<TunFdData::IpRange> range = ProtoIpRange(text);
    if (!range.ok()) return range.status();
    *tun_fd_data->add_tunnel_ip_addresses() = *std::move(range);
  }
  return absl::OkStatus();
}

absl::Status Session::CreateTunnelLocked() {
  TunFdData tun_fd_data;
  // A description that cannot be built puts the session into kSessionError here. A failure of
  // EnsureTunnelIsUp only returns the status, and the caller decides the state.
  absl::Status status = BuildTunFdDataLocked(&tun_fd_data);
  if (!status.ok()) {
    SetStateLocked(State::kSessionError, status);
    return status;
  }
  status = tunnel_manager_->EnsureTunnelIsUp(tun_fd_data);
  // Recorded whether or not the call succeeded, so a failed attempt leaves the tunnel marked
  // inactive and the next switch retries creation.
  tunnel_active_ = status.ok();
  return status;
}

absl::Status Session::CreateTunnelIfNeededLocked() {
  if (tunnel_active_) {
    LOG(INFO) << "Not creating tun fd as it's already present";
    return absl::OkStatus();
  }
  return CreateTunnelLocked();
}

absl::Status Session::UpdateTunnelIfNeededLocked() {
  // Unlike CreateTunnelIfNeededLocked, this rebuilds only a tunnel that already exists and never
  // creates the first one.
  if (!tunnel_active_)
    return absl::InternalError("No active tunnel to update.");
  return CreateTunnelLocked();
}

// ---------------------------------------------------------------------------
// Data path

void Session::StartDatapathLocked() {
  // Only a freshly created egress session starts the datapath. In any other state the call is
  // logged and ignored.
  if (state_ != State::kEgressSessionCreated) {
    LOG(INFO) << "Tunnel FD is updated but not updating the datapath as the "
                 "session is in the wrong state "
              << StateName(state_);
    return;
  }
  if (!add_egress_response_.has_value()) {
    LOG(ERROR) << "AddEgress was successful, but could not fetch details";
    SetStateLocked(
        State::kSessionError,
        absl::FailedPreconditionError("AddEgressResponse is not initialized"));
    return;
  }
  absl::StatusOr<TransformParams> params = provision_->GetTransformParams();
  if (!params.ok()) {
    SetStateLocked(State::kSessionError, params.status());
    return;
  }
  // The tunnel manager is told the datapath started before Start is called, and told it stopped if
  // Start fails, so its view stays paired with the datapath's.
  tunnel_manager_->DatapathStarted();
  absl::Status status = datapath_->Start(*add_egress_response_, *params);
  if (!status.ok()) {
    LOG(ERROR) << "Datapath initialization failed with status:" << status;
    tunnel_manager_->DatapathStopped(/*force_fail_open=*/false);
    SetStateLocked(utils::IsPermanentError(status) ? State::kPermanentError
                                                   : State::kSessionError,
                   status);
    return;
  }
  SetStateLocked(State::kConnected, absl::OkStatus());
  // Without a network the datapath stays started but idle. SetNetwork later switches it, because
  // the state is now kConnected.
  if (!active_network_.has_value()) {
    LOG(INFO) << "There is no active network info, waiting for SetNetwork";
    return;
  }
  LOG(INFO) << "Active network is available, switching the network";
  absl::Status switched = SwitchDatapathLocked();
  if (!switched.ok()) {
    LOG(ERROR) << "Switching datapath failed with status: " << switched;
  }
}

absl::Status Session::SwitchDatapathLocked() {
  if (active_network_.has_value()) {
    LOG(INFO) << "Switching Network to network of type "
              << static_cast<int>(active_network_->network_type());
  } else {
    LOG(INFO) << "Removing all networks in SwitchDatapath";
  }
  if (datapath_ == nullptr) {
    LOG(ERROR) << "Datapath is not initialized";
    absl::Status status =
        absl::FailedPreconditionError("Datapath is not initialized");
    SetStateLocked(State::kSessionError, status);
    return status;
  }
  if (!add_egress_response_.has_value()) {
    LOG(ERROR) << "AddEgress was successful, but could not fetch details";
    absl::Status status =
        absl::FailedPreconditionError("AddEgressResponse is not initialized");
    SetStateLocked(State::kSessionError, status);
    return status;
  }
  absl::Status status = CreateTunnelIfNeededLocked();
  if (!status.ok()) {
    LOG(ERROR) << "Tunnel creation failed with status " << status;
    SetStateLocked(State::kSessionError, status);
    return status;
  }
  LOG(INFO) << "Got tunnel";
  // fetch_add returns the value before the increment, so the first switch passes counter 0 and the
  // next passes 1.
  const int counter = network_switch_counter_.fetch_add(1);
  if (active_network_.has_value()) {
    LOG(INFO) << "SwitchDatapath Counter " << counter << " for network type "
              << static_cast<int>(active_network_->network_type());
  } else {
    LOG(INFO) << "SwitchDatapath removing all networks";
  }
  absl::StatusOr<Endpoint> endpoint =
      datapath_address_selector_.SelectDatapathAddress();
  if (!endpoint.ok()) {
    LOG(ERROR) << "Failed to select a datapath address: " << endpoint.status();
    SetStateLocked(State::kSessionError, endpoint.status());
    return endpoint.status();
  }
  status = datapath_->SwitchNetwork(uplink_spi_, *endpoint, active_network_,
                                    counter);
  // A SwitchNetwork failure keeps the session state and is reported as a data-path disconnection
  // instead. With no active network, an empty NetworkInfo is reported.
  if (!status.ok()) {
    LOG(ERROR) << "Switching networks failed: " << status;
    NotifyDatapathDisconnected(active_network_.value_or(NetworkInfo()), status);
  }
  return status;
}

absl::Status Session::SetNetwork(std::optional<NetworkInfo> network) {
  absl::MutexLock lock(&mutex_);
  if (network.has_value()) {
    LOG(INFO) << "Switching network to "
              << utils::NetworkInfoDebugString(*network);
  } else {
    LOG(INFO) << "Switching network to null network.";
  }
  // The selector is reset with the new network, so reattempts restart from its first address.
  // Outside kConnected the network is only stored, and StartDatapathLocked applies it after
  // connecting. A null network while connected switches to no network.
  active_network_ = std::move(network);
  ResetAllDatapathReattemptsLocked();
  if (state_ == State::kConnected) return SwitchDatapathLocked();
  LOG(INFO) << "Session is not in connected state, caching active network fd";
  return absl::OkStatus();
}

void Session::ResetAllDatapathReattemptsLocked() {
  // Cancelling the timer and zeroing the count together means any reattempt in flight finds its
  // expiry unclaimed.
  LOG(INFO) << "Resetting all datapath reattempts";
  datapath_reattempt_timer_.Cancel();
  datapath_reattempt_count_.store(0);
  LOG(INFO) << "Resetting address selector with " << egress_addresses_.size()
            << " possible addresses with "
            << (active_network_.has_value() ? "an active network"
                                            : "no network");
  datapath_address_selector_.Reset(egress_addresses_, active_network_);
}

void Session::StartDatapathReattemptTimerLocked() {
  // Cancelling first keeps at most one reattempt pending. A start failure is only logged, and the
  // datapath then waits for the next event to try again.
  datapath_reattempt_timer_.Cancel();
  LOG(INFO) << "Starting Datapath reattempt timer.";
  if (!StartTimerLocked(datapath_reattempt_timer_, kDatapathReattemptDelay,
                        &Session::AttemptDatapathReconnect, "DatapathReattempt")
           .ok()) {
    LOG(ERROR) << "Cannot StartTimer for DatapathReattempt";
  }
}

void Session::NotifyDatapathDisconnected(const NetworkInfo& network,
                                         const absl::Status& status) {
  // Reads only the atomic flag; both the DatapathStopped call and the notification are skipped
  // once the session is stopped.
  if (stopped_.load()) return;
  tunnel_manager_->DatapathStopped(/*force_fail_open=*/false);
  PostToReceiver([network, status](NotificationInterface* receiver) {
    receiver->DatapathDisconnected(network, status);
  });
}

void Session::AttemptDatapathReconnect(TimerSlot::Expiry expiry) {
  absl::MutexLock lock(&mutex_);
  LOG(INFO) << "Datapath reconnect timer expiry";
  // Claim rejects an expiry whose timer was cancelled or restarted since it fired, so a reset
  // between firing and locking makes this a no-op.
  if (stopped_.load() || !datapath_reattempt_timer_.Claim(expiry)) {
    LOG(INFO) << "Datapath attempt timer is already cancelled, not doing any "
                 "datapath reconnect.";
    return;
  }
  // The three outcomes are: already reconnected, so nothing to do; a network exists, so switch to
  // the next selected address; no network, so report the last data-path failure.
  if (datapath_connected_.load()) {
    LOG(INFO) << "Datapath is already connected, not reattempting";
  } else if (active_network_.has_value()) {
    absl::Status status = SwitchDatapathLocked();
    if (!status.ok()) {
      LOG(ERROR) << "Switch datapath failed with status:" << status;
    }
  } else {
    NotifyDatapathDisconnected(NetworkInfo(), latest_datapath_status_);
  }
}

// ---------------------------------------------------------------------------
// Data-path events

void Session::DatapathEstablished() {
  absl::MutexLock lock(&mutex_);
  // Resetting the reattempts means a later failure starts again from the first address.
  if (stopped_.load()) return;
  LOG(INFO) << "Datapath is established";
  datapath_connected_.store(true);
  ResetAllDatapathReattemptsLocked();
  PostToReceiver(
      [](NotificationInterface* receiver) { receiver->DatapathConnected(); });
}

void Session::DatapathFailed(const absl::Status& status) {
  absl::MutexLock lock(&mutex_);
  if (stopped_.load()) return;
  // A failure arriving after SetNetwork cleared the network is dropped, since there is nothing to
  // switch to.
  if (!active_network_.has_value()) {
    LOG(INFO) << "Received event after network info was reset.";
    return;
  }
  LOG(ERROR) << "Datapath Failed with status:" << status;
  datapath_connected_.store(false);
  latest_datapath_status_ = status;
  // While addresses remain, the failure is not reported. After kDatapathReattemptDelay,
  // AttemptDatapathReconnect switches to the next address. The log prints the count before it is
  // incremented.
  if (datapath_address_selector_.HasMoreAddresses()) {
    LOG(INFO) << "Datapath attempt " << datapath_reattempt_count_.load()
              << " failed, waiting to see if it can get reconnected.";
    datapath_reattempt_count_.fetch_add(1);
    StartDatapathReattemptTimerLocked();
    return;
  }
  LOG(ERROR) << "Not reattempting datapath connection. Exhausted all "
                "addresses.";
  NotifyDatapathDisconnected(*active_network_, status);
}

void Session::DatapathPermanentFailure(const absl::Status& status) {
  LOG(ERROR) << "Datapath has permanent failure with status " << status;
  // Does not take mutex_. It skips reattempts and reports an empty network with the status.
  NotifyDatapathDisconnected(NetworkInfo(), status);
}

// ---------------------------------------------------------------------------
// Diagnostics

void Session::CollectTelemetry(TundraTelemetry* telemetry) {
  absl::MutexLock lock(&mutex_);
  // exchange(0) reports the rekeys since the last collection and starts a new period in one step.
  telemetry->set_successful_rekeys(successful_rekeys_.exchange(0));
  const int32_t switches = network_switch_counter_.load();
  // Reports only switches since the last report. For example, with the counter at 5 and 3 already
  // reported, this sets 2 and stores 5.
  telemetry->set_network_switches(switches - reported_network_switches_.load());
  reported_network_switches_.store(switches);
  provision_->CollectTelemetry(telemetry);
}

void Session::GetDebugInfo(TundraDebugInfo* debug_info) {
  absl::MutexLock lock(&mutex_);
  SessionDebugInfo* session = debug_info->mutable_session();
  session->set_state(std::string(StateName(state_)));
  session->set_status(latest_status_.ok() ? "OK" : latest_status_.ToString());
  if (active_network_.has_value()) {
    *session->mutable_active_network() = *active_network_;
  }
  session->set_successful_rekeys(successful_rekeys_.load());
  // The same delta as telemetry, without moving the reported mark, so reading debug info does not
  // reset anything.
  session->set_network_switches(network_switch_counter_.load() -
                                reported_network_switches_.load());
  provision_->GetDebugInfo(debug_info);
  // After Stop the datapath is gone, and its section is left empty.
  if (datapath_ != nullptr) {
    datapath_->GetDebugInfo(session->mutable_datapath());
  }
}

}  // namespace privacy::tundra
