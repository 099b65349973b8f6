#ifndef IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNDATAPATHTRANSPORT_H_
#define IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNDATAPATHTRANSPORT_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnDatapath.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnPacketForwarder.h"
#include "platform/network_extension/udp_session.h"
#include "privacy/net/tundra/datapath/forwarder_transport.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_encryptor.h"
#include "privacy/net/tundra/datapath/transport.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra {

// The upgraded UDP session a forwarder hands over with a better path.
class ZarnUpgradedSession : public datapath::OfferedPath {
 public:
  explicit ZarnUpgradedSession(std::shared_ptr<platform::UDPSession> session)
      : session(std::move(session)) {}
  const std::shared_ptr<platform::UDPSession> session;
};

// The platform data path's transport: a UDP session from the VPN service
// (which re-applies the tunnel network settings first) or the upgraded session
// of a better path, and a ZarnPacketForwarder with cryptors of its own between
// it and the tunnel's packet flow. Opening it waits for the settings update;
// starting it waits for the session to become ready, a wait that Stop ends.
class ZarnDatapathTransport : public datapath::ForwarderTransport<
                                  PacketForwarderNotificationInterface> {
 public:
  // `offered_session`: a better path's upgraded session, used as it is; without
  // one, Open asks the VPN service for a session. `config` must outlive the
  // transport.
  ZarnDatapathTransport(
      const TundraConfig& config,
      ZarnDatapath::ZarnDatapathVpnServiceInterface* vpn_service,
      std::unique_ptr<datapath::ipsec::IpSecEncryptor> encryptor,
      std::unique_ptr<datapath::ipsec::IpSecDecryptor> decryptor,
      const NetworkInfo& network, const Endpoint& endpoint,
      std::optional<std::shared_ptr<platform::UDPSession>> offered_session,
      utils::LooperThread* report_looper, datapath::TransportEvents* events,
      uint64_t generation);
  // Cancels a session that no forwarder took over.
  ~ZarnDatapathTransport() override;

  // The session's failure, or Internal "got a nil udp session".
  absl::Status Open() override;
  absl::Status Start() override;
  void Stop(datapath::TransportEnding ending) override;
  void GetDebugInfo(DatapathDebugInfo* debug_info) override;

  // The forwarder's better path, on the report looper.
  void PacketForwarderHasBetterPath(
      std::shared_ptr<platform::UDPSession> session) override;

 private:
  const TundraConfig& config_;
  ZarnDatapath::ZarnDatapathVpnServiceInterface* const vpn_service_;
  const NetworkInfo network_;
  const Endpoint endpoint_;
  utils::LooperThread* const report_looper_;
  const bool session_offered_;

  absl::Mutex mutex_;
  bool stopped_ ABSL_GUARDED_BY(mutex_) = false;
  // Until the forwarder takes them over.
  std::unique_ptr<datapath::ipsec::IpSecEncryptor> encryptor_
      ABSL_GUARDED_BY(mutex_);
  std::unique_ptr<datapath::ipsec::IpSecDecryptor> decryptor_
      ABSL_GUARDED_BY(mutex_);
  std::shared_ptr<platform::UDPSession> session_ ABSL_GUARDED_BY(mutex_);
  std::shared_ptr<ZarnPacketForwarder> packet_forwarder_
      ABSL_GUARDED_BY(mutex_);
};

// Makes the platform data path's transports: new cryptors for each, then the
// session of a switch, rekey or retry from the VPN service, or the session a
// better path offered.
class ZarnDatapathTransportFactory : public datapath::TransportFactory {
 public:
  // Keeps a copy of `config` for the forwarders; borrows the service, which
  // must outlive the factory.
  ZarnDatapathTransportFactory(
      const TundraConfig& config,
      ZarnDatapath::ZarnDatapathVpnServiceInterface* vpn_service)
      : config_(config), vpn_service_(vpn_service) {}

  // FailedPrecondition "packet_tunnel_flow is nil" without a packet flow.
  absl::Status CheckTunnel() override;
  // The cryptors' creation errors.
  absl::StatusOr<std::shared_ptr<datapath::Transport>> MakeTransport(
      datapath::TransportRequest request) override;

 private:
  const TundraConfig config_;
  ZarnDatapath::ZarnDatapathVpnServiceInterface* const vpn_service_;
};

}  // namespace privacy::tundra

#endif  // IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNDATAPATHTRANSPORT_H_
