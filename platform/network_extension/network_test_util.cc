#include "platform/network_extension/network_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform::testing {
namespace {

// Port 0 lets the kernel pick a free port, which getsockname reads back into `port`; a socket or
// bind failure aborts the process.
int BoundLoopbackSocket(int type, int& port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    std::abort();
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

LoopbackUdpSocket::LoopbackUdpSocket(Handler on_datagram,
                                     int receive_buffer_bytes)
    : on_datagram_(std::move(on_datagram)) {
  fd_ = BoundLoopbackSocket(SOCK_DGRAM, port_);
  if (receive_buffer_bytes > 0) {
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes,
               sizeof(receive_buffer_bytes));
  }
  // Opened before the thread starts, because Run polls it from its first iteration.
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) std::abort();
  thread_ = std::thread([this] { Run(); });
}

LoopbackUdpSocket::~LoopbackUdpSocket() {
  const uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof(one));
  thread_.join();
  close(fd_);
  close(wake_fd_);
}

uint16_t LoopbackUdpSocket::Peer::port() const {
  sockaddr_in from{};
  // An address shorter than sockaddr_in yields port 0 rather than a copy past the buffer.
  if (address.size() < sizeof(from)) return 0;
  std::memcpy(&from, address.data(), sizeof(from));
  return ntohs(from.sin_port);
}

void LoopbackUdpSocket::SendTo(std::string_view bytes, const Peer& to) const {
  sendto(fd_, bytes.data(), bytes.size(), 0,
         reinterpret_cast<const sockaddr*>(to.address.data()),
         static_cast<socklen_t>(to.address.size()));
}

bool LoopbackUdpSocket::SendSegmentedTo(std::string_view bytes,
                                        uint16_t segment_size,
                                        const Peer& to) const {
  iovec vector{const_cast<char*>(bytes.data()), bytes.size()};
  // Room for exactly one control message carrying the 16-bit segment size, aligned as cmsghdr
  // requires.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
  msghdr message{};
  message.msg_name = const_cast<char*>(to.address.data());
  message.msg_namelen = static_cast<socklen_t>(to.address.size());
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  std::memcpy(CMSG_DATA(c), &segment_size, sizeof(segment_size));
  // True only when the kernel accepted every byte in this single call.
  return sendmsg(fd_, &message, 0) == static_cast<ssize_t>(bytes.size());
}

void LoopbackUdpSocket::Run() {
  char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // The wake eventfd is checked before the socket, so shutdown wins even while a datagram is
    // waiting.
    if (fds[1].revents != 0) return;
    sockaddr_storage from{};
    socklen_t length = sizeof(from);
    const ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0,
                               reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) continue;
    Peer peer;
    // Keeps the sender's address exactly as recvfrom filled it, `length` bytes, so SendTo can
    // reply to it unchanged.
    peer.address.assign(reinterpret_cast<char*>(&from),
                        reinterpret_cast<char*>(&from) + length);
    on_datagram_(std::string_view(buffer, static_cast<size_t>(n)), peer);
  }
}

UdpEchoServer::UdpEchoServer()
    : socket_(
          [this](std::string_view bytes, const LoopbackUdpSocket::Peer& from) {
            ++received_;
            {
              std::lock_guard<std::mutex> lock(peer_mu_);
              peer_ = from;
            }
            // Replies from the receive thread to the address just received; received_ counts the
            // datagram even when echoing is off.
            if (echo_) socket_.SendTo(bytes, from);
          }) {}

void UdpEchoServer::SendToLastPeer(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(peer_mu_);
  // The lock stops the receive thread from replacing peer_ during the send.
  socket_.SendTo(bytes, peer_);
}

bool UdpEchoServer::SendSegmentedToLastPeer(const std::string& bytes,
                                            uint16_t segment_size) {
  std::lock_guard<std::mutex> lock(peer_mu_);
  return socket_.SendSegmentedTo(bytes, segment_size, peer_);
}

TcpListener::TcpListener() {
  fd_ = BoundLoopbackSocket(SOCK_STREAM, port_);
  listen(fd_, 16);
}

TcpListener::~TcpListener() { close(fd_); }

std::string UnusedLoopbackPort() {
  int port = 0;
  // Closing frees the port, so nothing listens there, though another socket may bind it later.
  close(BoundLoopbackSocket(SOCK_STREAM, port));
  return std::to_string(port);
}

void ChangeRecorder::ObserveValueForKeyPath(const std::string& key_path,
                                            Observable* object,
                                            const Value::Dictionary& change,
                                            void* context) {
  auto it = change.find(kKeyValueChangeNewKey);
  Change recorded{key_path, it != change.end() ? it->second : Value(),
                  std::this_thread::get_id()};
  std::function<void(const Change&)> on_change;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Copied under the lock and called outside it, so a callback that calls changes() or
    // SetOnChange does not deadlock on mu_.
    on_change = on_change_;
  }
  if (on_change) on_change(recorded);
  std::lock_guard<std::mutex> lock(mu_);
  // Stored only after the callback has run, so Await cannot return before the callback for that
  // change finishes.
  changes_.push_back(std::move(recorded));
  cv_.notify_all();
}

bool ChangeRecorder::Await(const std::string& key_path, const Value& value,
                           absl::Duration limit) {
  std::unique_lock<std::mutex> lock(mu_);
  // Scans every recorded change, so a change that arrived before Await was called still counts;
  // returns false only when the limit passes first.
  return cv_.wait_for(lock, absl::ToChronoNanoseconds(limit), [&] {
    for (const Change& c : changes_) {
      if (c.key_path == key_path && c.new_value == value) return true;
    }
    return false;
  });
}

std::vector<ChangeRecorder::Change> ChangeRecorder::changes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return changes_;
}

void ReentrancyProbe::HoldAcross(const std::function<void()>& call) {
  std::lock_guard<std::mutex> lock(mu_);
  owner_ = std::this_thread::get_id();
  call();
  owner_ = std::thread::id();
}

void ReentrancyProbe::Enter() {
  ++entries_;
  // Only the holding thread is counted and returns at once; any other thread blocks on mu_ until
  // HoldAcross ends, as it would on a real lock.
  if (owner_.load() == std::this_thread::get_id()) {
    ++violations_;  // a real lock would deadlock here
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
}

}  // namespace platform::testing

namespace platform::testing {

void ChangeRecorder::SetOnChange(std::function<void(const Change&)> on_change) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces any earlier callback, but a change that has already copied the old one may still run
  // it.
  on_change_ = std::move(on_change);
}

}  // namespace platform::testing
