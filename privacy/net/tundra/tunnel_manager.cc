/*
 * Tracks whether the operating-system tunnel is up and which description built it, turning session
 * events into CreateTunnel and CloseTunnel calls on the borrowed VPN service. EnsureTunnelIsUp
 * stores each description the service accepts. DatapathStopped, SetSafeDisconnectEnabled and
 * RecreateTunnelIfNeeded then close, keep or rebuild the tunnel from the setting, the data-path
 * flag and that stored description. One mutex guards all state and each public method takes it;
 * CloseTunnelLocked expects it to be held already. The utils equality lets EnsureTunnelIsUp skip a
 * create when the description has not changed.
 */
#include "privacy/net/tundra/tunnel_manager.h"

#include <utility>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "google/protobuf/repeated_ptr_field.h"

namespace privacy::tundra {
namespace {

// Flags read as words in the log, whatever the log stream's own bool format.
const char* BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace

TunnelManager::TunnelManager(VpnServiceInterface* vpn_service,
                             bool safe_disconnect_enabled)
    : vpn_service_(vpn_service),
      safe_disconnect_enabled_(safe_disconnect_enabled) {
  CHECK(vpn_service_ != nullptr) << "vpn_service";
}

TunnelManager::~TunnelManager() {
  absl::MutexLock lock(&mutex_);
  if (tunnel_is_up_) {
    LOG(WARNING) << "TunnelManager destroyed while tunnel is still up.";
    vpn_service_->CloseTunnel();
  }
}

absl::Status TunnelManager::Start() {
  absl::MutexLock lock(&mutex_);
  LOG(INFO) << "TunnelManager started with Safe Disconnect: "
            << BoolText(safe_disconnect_enabled_);
  return absl::OkStatus();
}

void TunnelManager::Stop() {
  absl::MutexLock lock(&mutex_);
  LOG(INFO) << "TunnelManager stopping";
  // Sent even when tunnel_is_up_ is false; clearing datapath_active_ means a tunnel recreated
  // later counts as held with no data path.
  vpn_service_->CloseTunnel();
  tunnel_is_up_ = false;
  datapath_active_ = false;
}

void TunnelManager::SetSafeDisconnectEnabled(bool enabled) {
  absl::MutexLock lock(&mutex_);
  safe_disconnect_enabled_ = enabled;
  LOG(INFO) << "TunnelManager set Safe Disconnect to " << BoolText(enabled);
  // Any write, even of the current value, releases a tunnel that DatapathStopped left up under
  // safe disconnect; an active data path keeps it.
  if (!datapath_active_ && tunnel_is_up_) CloseTunnelLocked();
}

bool TunnelManager::IsSafeDisconnectEnabled() {
  absl::MutexLock lock(&mutex_);
  return safe_disconnect_enabled_;
}

void TunnelManager::DatapathStarted() {
  absl::MutexLock lock(&mutex_);
  datapath_active_ = true;
  LOG(INFO) << "TunnelManager registered an active datapath";
}

absl::Status TunnelManager::EnsureTunnelIsUp(TunFdData tun_fd_data) {
  absl::MutexLock lock(&mutex_);
  // Reuse needs a tunnel still marked up, so after a close even an equal description is created
  // again.
  if (tunnel_is_up_ && active_tunnel_.has_value() &&
      utils::TunFdDataEquiv(*active_tunnel_, tun_fd_data)) {
    LOG(INFO) << "TunnelManager not resetting tunnel";
    return absl::OkStatus();
  }
  LOG(INFO) << "TunnelManager requesting tunnel from VpnService";
  absl::Status status = vpn_service_->CreateTunnel(tun_fd_data);
  // On failure nothing changes: a tunnel that was up stays marked up with its previous
  // description.
  if (!status.ok()) return status;
  tunnel_is_up_ = true;
  active_tunnel_ = std::move(tun_fd_data);
  return absl::OkStatus();
}

absl::Status TunnelManager::RecreateTunnelIfNeeded() {
  absl::MutexLock lock(&mutex_);
  if (!safe_disconnect_enabled_) {
    LOG(INFO) << "Safe disconnect not enabled so will not recreate tunnel.";
    return absl::OkStatus();
  }
  if (tunnel_is_up_) {
    LOG(INFO) << "Tunnel already present, do not need to create another.";
    return absl::OkStatus();
  }
  if (!active_tunnel_.has_value()) return absl::OkStatus();
  LOG(INFO) << "Recreating tunnel.";
  absl::Status status = vpn_service_->CreateTunnel(*active_tunnel_);
  if (!status.ok()) return status;
  tunnel_is_up_ = true;
  return absl::OkStatus();
}

void TunnelManager::DatapathStopped(bool force_fail_open) {
  absl::MutexLock lock(&mutex_);
  LOG(INFO) << "TunnelManager registered terminating session, Safe Disconnect: "
            << BoolText(safe_disconnect_enabled_)
            << ", Tunnel Is Up: " << BoolText(tunnel_is_up_);
  // Example: with safe disconnect on, no force and the tunnel up, nothing closes and the tunnel
  // stays up with no data path.
  if (tunnel_is_up_ && (force_fail_open || !safe_disconnect_enabled_))
    CloseTunnelLocked();
  datapath_active_ = false;
}

bool TunnelManager::IsTunnelActive() {
  absl::MutexLock lock(&mutex_);
  LOG(INFO) << (tunnel_is_up_ ? "Tunnel is active" : "Tunnel is not active");
  return tunnel_is_up_;
}

void TunnelManager::CloseTunnelLocked() {
  LOG(INFO) << "TunnelManager closing active tunnel";
  vpn_service_->CloseTunnel();
  tunnel_is_up_ = false;
}

namespace utils {
namespace {

bool IpRangeListsEquiv(
    const google::protobuf::RepeatedPtrField<TunFdData::IpRange>& a,
    const google::protobuf::RepeatedPtrField<TunFdData::IpRange>& b) {
  // Compared index by index, so the same entries in another order differ.
  if (a.size() != b.size()) return false;
  for (int i = 0; i < a.size(); ++i) {
    if (!IpRangeEquiv(a.Get(i), b.Get(i))) return false;
  }
  return true;
}

}  // namespace

bool TunFdDataEquiv(const TunFdData& a, const TunFdData& b) {
  // Setting session_name or mtu explicitly differs from leaving it unset, even at an equal value;
  // the other scalars compare by value alone.
  return a.has_session_name() == b.has_session_name() &&
         a.session_name() == b.session_name() && a.has_mtu() == b.has_mtu() &&
         a.mtu() == b.mtu() && a.is_metered() == b.is_metered() &&
         a.send_buffer_size() == b.send_buffer_size() &&
         a.receive_buffer_size() == b.receive_buffer_size() &&
         IpRangeListsEquiv(a.tunnel_ip_addresses(), b.tunnel_ip_addresses()) &&
         IpRangeListsEquiv(a.tunnel_dns_addresses(), b.tunnel_dns_addresses());
}

bool IpRangeEquiv(const TunFdData::IpRange& a, const TunFdData::IpRange& b) {
  return a.ip_family() == b.ip_family() && a.ip_range() == b.ip_range() &&
         a.prefix() == b.prefix();
}

}  // namespace utils
}  // namespace privacy::tundra
