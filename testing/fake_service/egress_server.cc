#include "testing/fake_service/egress_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "privacy/net/tundra/datapath/ipsec/esp_test_util.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_encryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_packet.h"
#include "testing/fake_service/ip_packets.h"

namespace privacy::tundra::fakes {
namespace {

using datapath::ipsec::IpSecDecryptor;
using datapath::ipsec::IpSecEncryptor;
using datapath::ipsec::IpSecPacket;

// Larger than any ESP datagram, so that an oversized one is seen as such.
constexpr size_t kReceiveBufferSize = 2048;

uint32_t LoadBigEndian32(const char* bytes) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
         (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// A UDP socket bound to 127.0.0.1:`port`, with its bound port.
absl::StatusOr<std::pair<int, uint16_t>> BindLoopbackUdp(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return absl::ErrnoToStatus(errno, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    const int error = errno;
    close(fd);
    return absl::ErrnoToStatus(error, absl::StrCat("bind 127.0.0.1:", port));
  }
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // Room for the bursts of the data path's batches.
  const int buffer = 4 * 1024 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  return std::make_pair(fd, ntohs(address.sin_port));
}

}  // namespace

struct EgressServer::KeySet {
  int generation = 0;
  uint32_t uplink_spi = 0;
  std::unique_ptr<IpSecDecryptor> opener;
  std::unique_ptr<IpSecEncryptor> sealer;
};

absl::StatusOr<std::unique_ptr<EgressServer>> EgressServer::Start(
    uint16_t port) {
  absl::StatusOr<std::pair<int, uint16_t>> bound = BindLoopbackUdp(port);
  if (!bound.ok()) return bound.status();
  std::unique_ptr<EgressServer> server(new EgressServer());
  server->fd_ = bound->first;
  server->port_ = bound->second;
  server->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (server->wake_fd_ < 0) return absl::ErrnoToStatus(errno, "eventfd");
  server->thread_ = std::thread([raw = server.get()] { raw->Run(); });
  return server;
}

EgressServer::~EgressServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof(one));
    thread_.join();
  }
  if (fd_ >= 0) close(fd_);
  for (int fd : retired_fds_) close(fd);
  if (wake_fd_ >= 0) close(wake_fd_);
}

uint16_t EgressServer::port() const {
  std::lock_guard<std::mutex> lock(mu_);
  return port_;
}

std::string EgressServer::address() const {
  return absl::StrCat("127.0.0.1:", port());
}

absl::StatusOr<int> EgressServer::AddKeys(
    uint32_t uplink_spi, const TransformParams& client_params) {
  // The egress's own view: its uplink is the client's downlink and the other
  // way round.
  const TransformParams mirror =
      datapath::ipsec::testing::MirrorTransformParams(client_params);
  auto key_set = std::make_shared<KeySet>();
  key_set->uplink_spi = uplink_spi;
  absl::StatusOr<std::unique_ptr<IpSecDecryptor>> opener =
      IpSecDecryptor::Create(mirror);
  if (!opener.ok()) return opener.status();
  absl::StatusOr<std::unique_ptr<IpSecEncryptor>> sealer =
      IpSecEncryptor::Create(client_params.ipsec().downlink_spi(), mirror);
  if (!sealer.ok()) return sealer.status();
  key_set->opener = *std::move(opener);
  key_set->sealer = *std::move(sealer);

  std::lock_guard<std::mutex> lock(mu_);
  key_set->generation = ++generations_;
  key_sets_.push_front(key_set);
  // Older key sets of the same SPI beyond the kept number go.
  size_t same_spi = 0;
  for (auto it = key_sets_.begin(); it != key_sets_.end();) {
    if ((*it)->uplink_spi == uplink_spi && ++same_spi > kKeySetsKept) {
      it = key_sets_.erase(it);
    } else {
      ++it;
    }
  }
  return key_set->generation;
}

void EgressServer::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mu_);
  silent_ = silent;
}

absl::StatusOr<uint16_t> EgressServer::Move() {
  absl::StatusOr<std::pair<int, uint16_t>> bound = BindLoopbackUdp(0);
  if (!bound.ok()) return bound.status();
  std::unique_lock<std::mutex> lock(mu_);
  retired_fds_.push_back(fd_);
  fd_ = bound->first;
  port_ = bound->second;
  const uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof(one));
  // Returns once the old port is closed, so that the caller's next datagram
  // to it meets a closed port.
  changed_.wait(lock, [&] { return retired_fds_.empty() || stopping_; });
  return bound->second;
}

EgressServer::Counters EgressServer::counters() const {
  std::lock_guard<std::mutex> lock(mu_);
  return counters_;
}

int EgressServer::last_opening_generation() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_opening_generation_;
}

bool EgressServer::WaitForReceived(uint64_t count, absl::Duration limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, absl::ToChronoNanoseconds(limit),
                           [&] { return counters_.received >= count; });
}

bool EgressServer::WaitForAnswered(uint64_t count, absl::Duration limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, absl::ToChronoNanoseconds(limit),
                           [&] { return counters_.answered >= count; });
}

void EgressServer::Run() {
  char buffer[kReceiveBufferSize];
  for (;;) {
    int fd;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      // Closed here, where nothing polls them any more.
      if (!retired_fds_.empty()) {
        for (int retired : retired_fds_) close(retired);
        retired_fds_.clear();
        changed_.notify_all();
      }
      fd = fd_;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t drained;
      (void)!read(wake_fd_, &drained, sizeof(drained));
      continue;  // the socket may have changed
    }
    if (!(fds[0].revents & POLLIN)) continue;
    for (;;) {
      sockaddr_storage from{};
      socklen_t from_length = sizeof(from);
      const ssize_t size =
          recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT,
                   reinterpret_cast<sockaddr*>(&from), &from_length);
      if (size < 0) break;  // drained, or an error report of an earlier send
      Handle(fd, buffer, static_cast<size_t>(size), &from, from_length);
    }
  }
}

void EgressServer::Handle(int fd, const char* bytes, size_t size,
                          const void* from, unsigned from_length) {
  std::vector<std::shared_ptr<KeySet>> candidates;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++counters_.received;
    if (silent_) {
      ++counters_.dropped;
      changed_.notify_all();
      return;
    }
    if (size >= datapath::ipsec::kSpiLen) {
      const uint32_t spi = LoadBigEndian32(bytes);
      for (const std::shared_ptr<KeySet>& key_set : key_sets_) {
        if (key_set->uplink_spi == spi) candidates.push_back(key_set);
      }
    }
  }

  IpSecPacket opened;
  IPProtocol protocol = IPProtocol::kUnknown;
  std::shared_ptr<KeySet> opening;
  for (const std::shared_ptr<KeySet>& key_set : candidates) {
    if (key_set->opener
            ->Decrypt(absl::string_view(bytes, size), &opened, &protocol)
            .ok()) {
      opening = key_set;
      break;
    }
  }
  std::optional<std::string> answer;
  IpSecPacket sealed;
  bool answering = false;
  if (opening != nullptr) {
    answer = AnswerTunnelPacket(opened.plaintext());
    answering =
        answer.has_value() &&
        opening->sealer->Encrypt(*answer, IPProtocol::kUnknown, &sealed).ok();
  }
  {
    // Counted before the answer leaves, so that whoever receives it sees the
    // counts that include it.
    std::lock_guard<std::mutex> lock(mu_);
    if (opening == nullptr) {
      ++counters_.unopened;
    } else {
      ++counters_.opened;
      last_opening_generation_ = opening->generation;
      if (answering) ++counters_.answered;
    }
    changed_.notify_all();
  }
  if (answering) {
    const absl::string_view datagram = sealed.datagram();
    sendto(fd, datagram.data(), datagram.size(), 0,
           static_cast<const sockaddr*>(from), from_length);
  }
}

}  // namespace privacy::tundra::fakes
