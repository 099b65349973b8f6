#include "platform/network_extension/tun_packet_flow.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "platform/network_extension/offloaded_packet.h"
#include "platform/network_extension/virtio_net_header.h"

namespace platform {
namespace {

// The largest IP packet: an IPv6 payload of the largest length behind its
// header.
constexpr size_t kMaxPacketSize = 65535 + 40;

// Offloads asked of the kernel, the most first: UDP segmentation is younger
// than the rest.
constexpr unsigned kTcpOffloads =
    kTunOffloadChecksum | kTunOffloadTcp4 | kTunOffloadTcp6 | kTunOffloadTcpEcn;
constexpr unsigned kAllOffloads =
    kTcpOffloads | kTunOffloadUdp4 | kTunOffloadUdp6;

// Writes one packet (the vectors' bytes together), waiting while the device's
// queue is full. False with errno set when the device refuses it.
bool WritePacket(int fd, const iovec* vectors, size_t count) {
  for (;;) {
    if (writev(fd, vectors, static_cast<int>(count)) >= 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      pollfd pfd{fd, POLLOUT, 0};
      poll(&pfd, 1, 100);
      continue;
    }
    return false;
  }
}

}  // namespace

absl::StatusOr<std::shared_ptr<TunPacketFlow>> TunPacketFlow::Open(
    const std::string& requested_name) {
  if (requested_name.size() >= IFNAMSIZ)
    return absl::InvalidArgumentError(
        absl::StrCat("interface name too long: ", requested_name));
  // With offloads first; a kernel that has none gets the plain device.
  for (const bool virtio_net_header : {true, false}) {
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
      return absl::UnavailableError(
          absl::StrCat("open /dev/net/tun: ", strerror(errno)));
    ifreq request{};
    strncpy(request.ifr_name, requested_name.c_str(), IFNAMSIZ - 1);
    request.ifr_flags = static_cast<short>(
        IFF_TUN | IFF_NO_PI | (virtio_net_header ? IFF_VNET_HDR : 0));
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
      const int error = errno;
      close(fd);
      if (virtio_net_header && error == EINVAL) continue;
      return absl::UnavailableError(
          absl::StrCat("TUNSETIFF: ", strerror(error)));
    }
    unsigned offloads = 0;
    if (virtio_net_header) {
      // A kernel without some offloads refuses the whole set: ask for less.
      for (unsigned wanted : {kAllOffloads, kTcpOffloads}) {
        if (ioctl(fd, TUNSETOFFLOAD, wanted) == 0) {
          offloads = wanted;
          break;
        }
      }
      if (offloads == 0) {
        close(fd);  // the device goes with its descriptor
        continue;
      }
    }
    return Make(fd, request.ifr_name, virtio_net_header, offloads);
  }
  return absl::UnavailableError("TUNSETIFF: no TUN device");
}

std::shared_ptr<TunPacketFlow> TunPacketFlow::Adopt(int fd,
                                                    std::string interface_name,
                                                    bool virtio_net_header) {
  return Make(fd, std::move(interface_name), virtio_net_header, 0);
}

std::shared_ptr<TunPacketFlow> TunPacketFlow::Make(int fd,
                                                   std::string interface_name,
                                                   bool virtio_net_header,
                                                   unsigned offloads) {
  std::shared_ptr<TunPacketFlow> flow(new TunPacketFlow(
      fd, std::move(interface_name), virtio_net_header, offloads));
  flow->self_ = flow;
  return flow;
}

TunPacketFlow::TunPacketFlow(int fd, std::string interface_name,
                             bool virtio_net_header, unsigned offloads)
    : fd_(fd),
      interface_name_(std::move(interface_name)),
      virtio_net_header_(virtio_net_header),
      offloads_(offloads),
      loop_(std::make_unique<PollLoop>("platform.tun")),
      scratch_(new uint8_t[kVirtioNetHeaderSize + kMaxPacketSize]) {
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

TunPacketFlow::~TunPacketFlow() {
  // No callback runs past this point. A running callback holds the flow, so
  // this runs either on another thread, which Stop makes wait for the loop's
  // thread to end, or on the loop's thread as a callback lets go of the flow
  // on its way out, touching nothing of it afterwards.
  loop_->Stop();
  close(fd_);
}

std::string TunPacketFlow::description() const {
  return absl::StrCat("<TunPacketFlow: ", AddressText(this),
                      "; interface=", interface_name_, ">");
}

void TunPacketFlow::ReadPacketObjects(ReadCompletion completion) {
  {
    base::MutexLock lock(mu_);
    reads_.push_back(std::move(completion));
  }
  // The loop's callbacks hold the flow while they run: a completion may
  // release the reader's reference, and the rest of the callback still uses
  // the flow.
  loop_->Post(Holding(&TunPacketFlow::UpdateWatch));
}

std::function<void()> TunPacketFlow::Holding(void (TunPacketFlow::*step)()) {
  return [weak = self_, step] {
    if (auto self = weak.lock()) {
      self->on_loop_.AssertOnLoop();
      (self.get()->*step)();
    }
  };
}

void TunPacketFlow::UpdateWatch() {
  bool wanted;
  {
    base::MutexLock lock(mu_);
    wanted = !reads_.empty();
  }
  if (!wanted) {
    loop_->Unwatch();
    return;
  }
  loop_->Watch(
      fd_, POLLIN,
      [readable = Holding(&TunPacketFlow::OnReadable)](short) { readable(); });
  // Packets read ahead or carried over are here already, and the device may
  // stay quiet: they must not wait for more traffic.
  if (!staged_.empty() || !carry_.empty()) {
    loop_->Post(Holding(&TunPacketFlow::OnReadable));
  }
}

void TunPacketFlow::OnReadable() {
  {
    base::MutexLock lock(mu_);
    // A nudge for staged packets may come after a batch served the read.
    if (reads_.empty()) return;
  }
  Stage();
  if (staged_.empty()) return;
  std::vector<Packet> batch = std::move(staged_);
  staged_.clear();
  ReadCompletion completion;
  {
    base::MutexLock lock(mu_);
    completion = std::move(reads_.front());
    reads_.pop_front();
  }
  UpdateWatch();
  completion(std::move(batch));
  // The next read comes once the reader is done with this batch: what the
  // device holds now is read while that request is on its way, not after.
  {
    base::MutexLock lock(mu_);
    if (!reads_.empty()) return;  // it came already, and is served next
  }
  Stage();
}

void TunPacketFlow::Stage() {
  if (staged_.empty()) {
    // Reuse the last batch's arena when nobody kept its packets; otherwise
    // leave it to them. One allocation per batch, whatever its size; the
    // packets share the arena.
    if (arena_ == nullptr || arena_.use_count() > 1)
      arena_ = std::make_shared<Arena>();
    arena_->used = 0;
    staged_.reserve(kMaxPacketsPerRead);
  }
  if (virtio_net_header_) {
    ReadOffloadedPackets(staged_);
  } else {
    ReadPlainPackets(staged_);
  }
}

void TunPacketFlow::Keep(std::vector<Packet>& batch, uint8_t* slot,
                         size_t size) {
  arena_->used += size;
  Data data = Data::Shared(arena_, slot, size);
  const uint8_t family = ProtocolFamilyOfIpPacket(data);
  batch.emplace_back(std::move(data), family);
}

void TunPacketFlow::ReadPlainPackets(std::vector<Packet>& batch) {
  if (!carry_.empty()) {
    // It did not fit this batch's arena before: it opens the next batch.
    if (carry_.size() > kArenaSize - arena_->used) return;
    uint8_t* const slot = arena_->bytes + arena_->used;
    std::memcpy(slot, carry_.data(), carry_.size());
    Keep(batch, slot, carry_.size());
    carry_.clear();
  }
  while (batch.size() < kMaxPacketsPerRead) {
    // A read must offer room for the largest packet, or the kernel cuts it:
    // straight into the arena while it has that room, else into the scratch
    // buffer, which only the batch's tail needs.
    uint8_t* const slot = arena_->bytes + arena_->used;
    const size_t room = kArenaSize - arena_->used;
    uint8_t* target = room >= kMaxPacketSize ? slot : scratch_.get();
    const ssize_t n = read(fd_, target, kMaxPacketSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: drained. Other errors: the device went away; reads
              // simply stop delivering.
    }
    const size_t size = static_cast<size_t>(n);
    if (size > room) {
      carry_.assign(reinterpret_cast<const char*>(target), size);
      break;  // opens the next batch
    }
    if (target != slot) std::memcpy(slot, target, size);
    Keep(batch, slot, size);
  }
}

void TunPacketFlow::ReadOffloadedPackets(std::vector<Packet>& batch) {
  while (batch.size() < kMaxPacketsPerRead) {
    const uint8_t* read_bytes;
    size_t read_size;
    if (!carry_.empty()) {
      read_bytes = reinterpret_cast<const uint8_t*>(carry_.data());
      read_size = carry_.size();
    } else {
      const ssize_t n =
          read(fd_, scratch_.get(), kVirtioNetHeaderSize + kMaxPacketSize);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;  // drained, or the device went away
      }
      read_bytes = scratch_.get();
      read_size = static_cast<size_t>(n);
      carry_segment_ = 0;
    }
    absl::StatusOr<OffloadedPacket> packet =
        read_size < kVirtioNetHeaderSize
            ? absl::InvalidArgumentError("no virtio-net header")
            : OffloadedPacket::Parse(LoadVirtioNetHeader(read_bytes),
                                     read_bytes + kVirtioNetHeaderSize,
                                     read_size - kVirtioNetHeaderSize);
    if (!packet.ok()) {
      // What cannot be cut is dropped, as a network card drops a bad frame.
      carry_.clear();
      continue;
    }
    size_t segment = carry_segment_;
    for (; segment < packet->segment_count(); ++segment) {
      const size_t size = packet->segment_size(segment);
      if (batch.size() == kMaxPacketsPerRead ||
          size > kArenaSize - arena_->used)
        break;
      uint8_t* const slot = arena_->bytes + arena_->used;
      packet->WriteSegment(segment, slot);
      Keep(batch, slot, size);
    }
    if (segment < packet->segment_count()) {
      // The rest opens the next batch.
      if (carry_.empty())
        carry_.assign(reinterpret_cast<const char*>(read_bytes), read_size);
      carry_segment_ = segment;
      break;
    }
    carry_.clear();
  }
}

bool TunPacketFlow::WritePacketObjects(absl::Span<const Packet> packets) {
  if (virtio_net_header_) return WriteOffloaded(packets);
  for (const Packet& packet : packets) {
    const iovec vector{const_cast<uint8_t*>(packet.data().bytes()),
                       packet.data().size()};
    if (!WritePacket(fd_, &vector, 1)) return false;
  }
  return true;
}

bool TunPacketFlow::WriteOffloaded(absl::Span<const Packet> packets) {
  base::MutexLock lock(write_mu_);
  coalescer_.Plan(packets);
  for (size_t i = 0; i < coalescer_.write_count(); ++i) {
    const absl::Span<const iovec> vectors = coalescer_.WriteVectors(i);
    if (WritePacket(fd_, vectors.data(), vectors.size())) continue;
    const absl::Span<const uint32_t> members = coalescer_.WritePackets(i);
    if (errno != EINVAL || members.size() == 1) return false;
    // A kernel that refuses the super-packet takes its segments one by one.
    for (uint32_t member : members) {
      const Data& data = packets[member].data();
      const iovec plain[2] = {
          {const_cast<uint8_t*>(kPlainVirtioNetHeader), kVirtioNetHeaderSize},
          {const_cast<uint8_t*>(data.bytes()), data.size()}};
      if (!WritePacket(fd_, plain, 2)) return false;
    }
  }
  return true;
}

}  // namespace platform
