/*
 * Builds one data path transport and its factory. IpSecTransport::Start asks the VPN service for a
 * network pipe without holding its lock, then, under the lock, either closes that pipe, if Stop
 * ran meanwhile, or builds and starts a PacketForwarder over the tunnel pipe, the network pipe and
 * the shared cryptors. Stop sets stopped_, stops the forwarder and drops this transport's pipe and
 * cryptor shares. IpSecTransportFactory keeps the last tunnel pipe and the cryptor pair between
 * requests and decides per request reason whether to keep or rebuild them; DatapathStopped drops
 * the pair so the next switch makes new ones.
 */
#include "privacy/net/tundra/datapath/ipsec/ipsec_transport.h"

#include <memory>
#include <string>
#include <utility>

#include "absl/log/log.h"
#include "absl/strings/str_format.h"
#include "privacy/net/tundra/datapath/ipsec/decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/encryptor.h"

namespace privacy::tundra::datapath::ipsec {
namespace {

// Formats a pointer as text so that log lines about the same forwarder or pipe can be matched
// between Start and Stop.
std::string AddressOf(const void* object) {
  return absl::StrFormat("%p", object);
}

}  // namespace

IpSecTransport::IpSecTransport(
    IpSecDatapath::IpSecVpnServiceInterface* vpn_service, PacketPipe* tunnel,
    std::shared_ptr<CryptorInterface> encryptor,
    std::shared_ptr<CryptorInterface> decryptor, const NetworkInfo& network,
    const Endpoint& endpoint, utils::LooperThread* report_looper,
    TransportEvents* events, uint64_t generation)
    : ForwarderTransport(events, generation),
      vpn_service_(vpn_service),
      tunnel_(tunnel),
      network_(network),
      endpoint_(endpoint),
      report_looper_(report_looper),
      encryptor_(std::move(encryptor)),
      decryptor_(std::move(decryptor)) {}

absl::Status IpSecTransport::Start() {
  LOG(INFO) << "Creating network pipe.";
  // Runs without mutex_: it may wait on the VPN service, and Stop must be able to take the lock
  // and set stopped_ meanwhile.
  absl::StatusOr<std::unique_ptr<PacketPipe>> pipe =
      vpn_service_->CreateNetworkPipe(network_, endpoint_);
  if (!pipe.ok()) return pipe.status();

  absl::MutexLock lock(&mutex_);
  // Checked under the lock that Stop takes, so either Stop finds the forwarder made here or this
  // sees stopped_; it cannot start a forwarder after Stop has finished.
  if (stopped_) {
    // Stopped while the pipe got ready: it carries nothing.
    if (*pipe != nullptr) (*pipe)->Close();
    return absl::OkStatus();
  }
  // A null pipe is stored, so the check below returns InternalError with no forwarder made.
  network_socket_ = *std::move(pipe);
  LOG(INFO) << "Created network pipe[" << AddressOf(network_socket_.get())
            << "].";
  if (network_socket_ == nullptr) {
    return absl::InternalError("got a null network socket");
  }
  LOG(INFO) << "Creating packet forwarder.";
  // The forwarder gets raw pointers into members of this transport (cryptors, pipe) and `this` as
  // its notification target.
  packet_forwarder_ = std::make_unique<PacketForwarder>(
      encryptor_.get(), decryptor_.get(), tunnel_, network_socket_.get(),
      report_looper_, this);
  LOG(INFO) << "Starting packet forwarder["
            << AddressOf(packet_forwarder_.get()) << "].";
  packet_forwarder_->Start();
  return absl::OkStatus();
}

// stopped_ is set first so that a Start still waiting for its pipe closes it when it arrives
// instead of starting a forwarder.
void IpSecTransport::Stop(TransportEnding ending) {
  absl::MutexLock lock(&mutex_);
  stopped_ = true;
  if (packet_forwarder_ != nullptr) {
    const std::string address = AddressOf(packet_forwarder_.get());
    // Shutdown destroys the forwarder before the pipe; the other endings release the pipe right
    // after stopping the forwarder and destroy the forwarder last.
    if (ending == TransportEnding::kShutdown) {
      LOG(INFO) << "Shutting down packet forwarder[" << address << "]...";
      packet_forwarder_->Stop();
      packet_forwarder_.reset();
      LOG(INFO) << "Done shutting down packet forwarder[" << address << "].";
    } else {
      LOG(INFO) << "Stopping packet_forwarder_[" << address << "].";
      packet_forwarder_->Stop();
      LOG(INFO) << "Resetting network_socket_["
                << AddressOf(network_socket_.get()) << "].";
      network_socket_.reset();
      LOG(INFO) << "Resetting packet_forwarder_[" << address << "].";
      packet_forwarder_.reset();
    }
  }
  // The forwarder closed the pipe; what remains is memory.
  network_socket_.reset();
  // Only this transport's shares go; the factory or a newer transport may still hold the same
  // cryptors, which live until the last share is dropped.
  encryptor_.reset();
  decryptor_.reset();
}

// Before Start has made a forwarder, or after Stop, debug_info is left untouched.
void IpSecTransport::GetDebugInfo(DatapathDebugInfo* debug_info) {
  absl::MutexLock lock(&mutex_);
  if (packet_forwarder_ != nullptr) packet_forwarder_->GetDebugInfo(debug_info);
}

// Asks the VPN service each time rather than reading tunnel_, which only a switch updates.
absl::Status IpSecTransportFactory::CheckTunnel() {
  if (vpn_service_->GetTunnel() == nullptr) {
    return absl::InvalidArgumentError("tunnel is null");
  }
  return absl::OkStatus();
}

// Example: a kSwitch with uplink_spi equal to cryptor_spi_ and both cryptors present keeps them,
// so their state carries on; a kSwitch with another SPI rebuilds both.
absl::StatusOr<std::shared_ptr<Transport>> IpSecTransportFactory::MakeTransport(
    TransportRequest request) {
  absl::MutexLock lock(&mutex_);
  switch (request.reason) {
    case TransportReason::kSwitch:
      // Only a switch refreshes the tunnel pipe; the other reasons reuse the last one.
      tunnel_ = vpn_service_->GetTunnel();
      if (tunnel_ == nullptr)
        return absl::InvalidArgumentError("tunnel is null");
      // A missing cryptor (after a failed creation or after Stop) is rebuilt
      // too: no forwarder runs without both.
      if (!cryptor_spi_.has_value() || *cryptor_spi_ != request.uplink_spi ||
          encryptor_ == nullptr || decryptor_ == nullptr) {
        // Recorded before creation, so a failed creation still leaves null cryptors that make the
        // next switch with this SPI try again.
        cryptor_spi_ = request.uplink_spi;
        if (absl::Status status =
                ReplaceCryptorsLocked(request.uplink_spi, request.key_material);
            !status.ok()) {
          // No old cryptor may serve the next connection: they belong to
          // another SPI, or one of them is missing.
          encryptor_.reset();
          decryptor_.reset();
          return status;
        }
      }
      break;
    case TransportReason::kRekey:
      // On failure the running transport keeps its cryptors.
      if (absl::Status status =
              ReplaceCryptorsLocked(request.uplink_spi, request.key_material);
          !status.ok()) {
        return status;
      }
      break;
    // These reuse the current tunnel pipe and cryptors unchanged.
    case TransportReason::kRetry:
    case TransportReason::kBetterPath:
      break;
  }
  // Catches a kRetry or kBetterPath after DatapathStopped or after a failed switch, when no
  // cryptor pair exists.
  if (encryptor_ == nullptr || decryptor_ == nullptr) {
    return absl::FailedPreconditionError(
        "cannot start a packet forwarder without both cryptors");
  }
  if (tunnel_ == nullptr) {
    return absl::FailedPreconditionError(
        "cannot start a packet forwarder before SwitchNetwork");
  }
  // Each transport takes shared ownership of the current cryptors, so a later replacement does not
  // pull them from under a running forwarder.
  return std::make_shared<IpSecTransport>(
      vpn_service_, tunnel_, encryptor_, decryptor_, request.network,
      request.endpoint, request.report_looper, request.events,
      request.generation);
}

void IpSecTransportFactory::DatapathStopped(bool had_transport) {
  absl::MutexLock lock(&mutex_);
  // Gone in any case: key material stored after Stop must not find cryptors
  // of the old keys at the next switch.
  if (had_transport) {
    LOG(INFO) << "Resetting encryptor_[" << AddressOf(encryptor_.get()) << "].";
  }
  encryptor_.reset();
  if (had_transport) {
    LOG(INFO) << "Resetting decryptor_[" << AddressOf(decryptor_.get()) << "].";
  }
  decryptor_.reset();
}

absl::Status IpSecTransportFactory::ReplaceCryptorsLocked(
    uint32_t spi, const TransformParams& key_material) {
  // The encryptor is made first; if the decryptor then fails, the new encryptor is discarded and
  // neither member changes.
  absl::StatusOr<std::unique_ptr<Encryptor>> encryptor =
      Encryptor::Create(spi, key_material);
  if (!encryptor.ok()) return encryptor.status();
  absl::StatusOr<std::unique_ptr<Decryptor>> decryptor =
      Decryptor::Create(key_material);
  if (!decryptor.ok()) return decryptor.status();
  // A transport that still uses the old ones keeps them until it stops.
  encryptor_ = *std::move(encryptor);
  decryptor_ = *std::move(decryptor);
  return absl::OkStatus();
}

}  // namespace privacy::tundra::datapath::ipsec
