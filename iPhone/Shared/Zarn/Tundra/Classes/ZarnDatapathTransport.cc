/*
 * Runs one transport through Open, then Start, while Stop may come from another thread at any
 * point. Open gets a session from the VPN service unless a better path offered one. Start hands
 * the cryptors and session to a new ZarnPacketForwarder and waits for it outside the lock.
 * stopped_, session_ and packet_forwarder_ are shared under mutex_. The factory makes fresh
 * cryptors for each transport and picks the offered session for better paths.
 */
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnDatapathTransport.h"

#include <utility>

#include "absl/log/log.h"

namespace privacy::tundra {

using datapath::TransportEnding;
using datapath::TransportReason;
using datapath::ipsec::IpSecDecryptor;
using datapath::ipsec::IpSecEncryptor;

ZarnDatapathTransport::ZarnDatapathTransport(
    const TundraConfig& config,
    ZarnDatapath::ZarnDatapathVpnServiceInterface* vpn_service,
    std::unique_ptr<IpSecEncryptor> encryptor,
    std::unique_ptr<IpSecDecryptor> decryptor, const NetworkInfo& network,
    const Endpoint& endpoint,
    std::optional<std::shared_ptr<platform::UDPSession>> offered_session,
    utils::LooperThread* report_looper, datapath::TransportEvents* events,
    uint64_t generation)
    : ForwarderTransport(events, generation),
      config_(config),
      vpn_service_(vpn_service),
      network_(network),
      endpoint_(endpoint),
      report_looper_(report_looper),
      session_offered_(offered_session.has_value()),
      encryptor_(std::move(encryptor)),
      decryptor_(std::move(decryptor)),
      session_(std::move(offered_session).value_or(nullptr)) {}

ZarnDatapathTransport::~ZarnDatapathTransport() {
  absl::MutexLock lock(&mutex_);
  // A session that Stop already reset, or that a forwarder took over, is not cancelled here.
  if (packet_forwarder_ == nullptr && session_ != nullptr) session_->Cancel();
}

absl::Status ZarnDatapathTransport::Open() {
  // A better path's session is there already, with the settings as they are.
  if (session_offered_) return absl::OkStatus();
  LOG(INFO) << "Creating UDP session.";
  // The lock is not held across this call, which may block on the settings update, so Stop can
  // still get in.
  absl::StatusOr<std::shared_ptr<platform::UDPSession>> session =
      vpn_service_->CreateUDPSession(network_, endpoint_);
  // The service's error is returned as it is, and SwitchNetwork passes it on.
  if (!session.ok()) return session.status();
  LOG(INFO) << "Created UDP session: "
            << (*session != nullptr ? (*session)->description() : "(null)");
  // An OK status can still carry a null session, and this turns that case into an error.
  if (*session == nullptr) return absl::InternalError("got a nil udp session");
  absl::MutexLock lock(&mutex_);
  session_ = *std::move(session);
  return absl::OkStatus();
}

absl::Status ZarnDatapathTransport::Start() {
  std::shared_ptr<ZarnPacketForwarder> forwarder;
  {
    absl::MutexLock lock(&mutex_);
    // A Stop that came between Open and Start already cancelled the session, so nothing is built
    // and Start still reports OK.
    if (stopped_) return absl::OkStatus();
    std::shared_ptr<platform::PacketTunnelFlow> flow =
        vpn_service_->GetPacketTunnelFlow();
    LOG(INFO) << "Creating packet forwarder.";
    // The cryptors move into the forwarder, leaving encryptor_ and decryptor_ empty. The session
    // is shared with it.
    packet_forwarder_ = ZarnPacketForwarder::Create(
        config_, std::move(encryptor_), std::move(decryptor_), std::move(flow),
        session_, this, report_looper_);
    LOG(INFO) << "Starting packet forwarder: "
              << packet_forwarder_->description();
    // A copy is kept so that start() runs outside the lock. A Stop can then take the lock and end
    // the forwarder's wait for its session.
    forwarder = packet_forwarder_;
  }
  // Returns once the session is ready, has failed, the ready time-out has
  // passed or Stop came; a failure arrives as a report.
  forwarder->start();
  return absl::OkStatus();
}

void ZarnDatapathTransport::Stop(TransportEnding ending) {
  absl::MutexLock lock(&mutex_);
  // This flag makes a Start that has not yet taken the lock build nothing.
  stopped_ = true;
  if (packet_forwarder_ == nullptr) {
    // Opened, never started: nothing took the session over.
    if (session_ != nullptr) session_->Cancel();
    session_.reset();
    return;
  }
  // All three endings stop and drop the forwarder and differ only in their log lines.
  switch (ending) {
    case TransportEnding::kShutdown:
      LOG(INFO) << "Shutting down packet forwarder: "
                << packet_forwarder_->description();
      packet_forwarder_->stop();
      packet_forwarder_.reset();
      LOG(INFO) << "Done shutting down packet forwarder.";
      break;
    case TransportEnding::kReplaced:
      LOG(INFO) << "Stopping packet_forwarder_["
                << packet_forwarder_->description() << "].";
      packet_forwarder_->stop();
      LOG(INFO) << "Resetting packet_forwarder_["
                << packet_forwarder_->description() << "].";
      packet_forwarder_.reset();
      break;
    case TransportEnding::kDatapathStopped:
      LOG(INFO) << "Stopping packet_forwarder_: "
                << packet_forwarder_->description();
      packet_forwarder_->stop();
      LOG(INFO) << "Resetting packet_forwarder_: "
                << packet_forwarder_->description();
      packet_forwarder_.reset();
      break;
  }
  // This drops the transport's own reference, so the destructor finds nothing to cancel.
  session_.reset();
}

void ZarnDatapathTransport::GetDebugInfo(DatapathDebugInfo* debug_info) {
  absl::MutexLock lock(&mutex_);
  // Without a running forwarder the debug info is left untouched.
  if (packet_forwarder_ != nullptr) {
    packet_forwarder_->collectDebugInfo(debug_info);
  }
}

void ZarnDatapathTransport::PacketForwarderHasBetterPath(
    std::shared_ptr<platform::UDPSession> session) {
  // The offer carries this transport's generation, so the core can tell which transport made it.
  events_->TransportOfferedBetterPath(
      generation_, std::make_unique<ZarnUpgradedSession>(std::move(session)));
}

absl::Status ZarnDatapathTransportFactory::CheckTunnel() {
  // Only the flow's presence is checked, before any running transport is shut down.
  if (vpn_service_->GetPacketTunnelFlow() == nullptr) {
    return absl::FailedPreconditionError("packet_tunnel_flow is nil");
  }
  return absl::OkStatus();
}

absl::StatusOr<std::shared_ptr<datapath::Transport>>
ZarnDatapathTransportFactory::MakeTransport(
    datapath::TransportRequest request) {
  // The encryptor needs the uplink SPI and the key material, while the decryptor needs only the
  // key material. A bad key, such as one of the wrong size, returns the cryptor's status.
  absl::StatusOr<std::unique_ptr<IpSecEncryptor>> encryptor =
      IpSecEncryptor::Create(request.uplink_spi, request.key_material);
  if (!encryptor.ok()) return encryptor.status();
  absl::StatusOr<std::unique_ptr<IpSecDecryptor>> decryptor =
      IpSecDecryptor::Create(request.key_material);
  if (!decryptor.ok()) return decryptor.status();
  std::optional<std::shared_ptr<platform::UDPSession>> session;
  // Only a better path with an offer reuses a session. Otherwise session stays empty and Open asks
  // the service for one.
  if (request.reason == TransportReason::kBetterPath &&
      request.offered_path != nullptr) {
    // Only this data path's transports offer paths, all of this kind.
    session =
        static_cast<const ZarnUpgradedSession&>(*request.offered_path).session;
  }
  return std::make_shared<ZarnDatapathTransport>(
      config_, vpn_service_, *std::move(encryptor), *std::move(decryptor),
      request.network, request.endpoint, std::move(session),
      request.report_looper, request.events, request.generation);
}

}  // namespace privacy::tundra
