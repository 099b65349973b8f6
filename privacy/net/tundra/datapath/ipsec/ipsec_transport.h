#ifndef PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_TRANSPORT_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_TRANSPORT_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "privacy/net/tundra/datapath/cryptor_interface.h"
#include "privacy/net/tundra/datapath/forwarder_transport.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_datapath.h"
#include "privacy/net/tundra/datapath/packet_forwarder.h"
#include "privacy/net/tundra/datapath/packet_pipe.h"
#include "privacy/net/tundra/datapath/transport.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra::datapath::ipsec {

// The portable data path's transport: a network pipe from the VPN service and
// a PacketForwarder between it and the tunnel pipe, over cryptors it shares
// with the other transports of the same key material and SPI. Starting it
// waits for the VPN service's pipe, which cannot be cut short: a transport
// stopped meanwhile closes the pipe once it comes and starts nothing.
class IpSecTransport
    : public ForwarderTransport<PacketForwarder::NotificationInterface> {
 public:
  IpSecTransport(IpSecDatapath::IpSecVpnServiceInterface* vpn_service,
                 PacketPipe* tunnel,
                 std::shared_ptr<CryptorInterface> encryptor,
                 std::shared_ptr<CryptorInterface> decryptor,
                 const NetworkInfo& network, const Endpoint& endpoint,
                 utils::LooperThread* report_looper, TransportEvents* events,
                 uint64_t generation);

  absl::Status Start() override;
  void Stop(TransportEnding ending) override;
  void GetDebugInfo(DatapathDebugInfo* debug_info) override;

 private:
  IpSecDatapath::IpSecVpnServiceInterface* const vpn_service_;
  PacketPipe* const tunnel_;
  const NetworkInfo network_;
  const Endpoint endpoint_;
  utils::LooperThread* const report_looper_;

  absl::Mutex mutex_;
  bool stopped_ ABSL_GUARDED_BY(mutex_) = false;
  // Declared before the forwarder that points at them, so that they outlive it.
  std::shared_ptr<CryptorInterface> encryptor_ ABSL_GUARDED_BY(mutex_);
  std::shared_ptr<CryptorInterface> decryptor_ ABSL_GUARDED_BY(mutex_);
  std::unique_ptr<PacketPipe> network_socket_ ABSL_GUARDED_BY(mutex_);
  std::unique_ptr<PacketForwarder> packet_forwarder_ ABSL_GUARDED_BY(mutex_);
};

// Makes the portable data path's transports. It keeps the tunnel pipe of the
// last switch and the cryptors: a switch with the SPI they were made for keeps
// them (sequence numbers go on), a new SPI or a rekey replaces them.
class IpSecTransportFactory : public TransportFactory {
 public:
  explicit IpSecTransportFactory(
      IpSecDatapath::IpSecVpnServiceInterface* vpn_service)
      : vpn_service_(vpn_service) {}

  // InvalidArgument "tunnel is null" without a tunnel pipe.
  absl::Status CheckTunnel() override;
  absl::StatusOr<std::shared_ptr<Transport>> MakeTransport(
      TransportRequest request) override;
  // Releases the cryptors (logging it when a transport ran).
  void DatapathStopped(bool had_transport) override;

 private:
  // Makes both cryptors for `spi` and `key_material` and puts them in place
  // once both exist; a creation error leaves the old ones.
  absl::Status ReplaceCryptorsLocked(uint32_t spi,
                                     const TransformParams& key_material)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  IpSecDatapath::IpSecVpnServiceInterface* const vpn_service_;
  absl::Mutex mutex_;
  PacketPipe* tunnel_ ABSL_GUARDED_BY(mutex_) = nullptr;
  std::optional<uint32_t> cryptor_spi_ ABSL_GUARDED_BY(mutex_);
  std::shared_ptr<CryptorInterface> encryptor_ ABSL_GUARDED_BY(mutex_);
  std::shared_ptr<CryptorInterface> decryptor_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace privacy::tundra::datapath::ipsec

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_TRANSPORT_H_
