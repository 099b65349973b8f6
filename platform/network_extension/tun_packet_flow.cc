#include "platform/network_extension/tun_packet_flow.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace platform {

absl::StatusOr<std::shared_ptr<TunPacketFlow>> TunPacketFlow::Open(
    const std::string& requested_name) {
  const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return absl::UnavailableError(
        absl::StrCat("open /dev/net/tun: ", strerror(errno)));
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (requested_name.size() >= IFNAMSIZ) {
    close(fd);
    return absl::InvalidArgumentError(
        absl::StrCat("interface name too long: ", requested_name));
  }
  strncpy(request.ifr_name, requested_name.c_str(), IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &request) < 0) {
    const int error = errno;
    close(fd);
    return absl::UnavailableError(absl::StrCat("TUNSETIFF: ", strerror(error)));
  }
  return Adopt(fd, request.ifr_name);
}

std::shared_ptr<TunPacketFlow> TunPacketFlow::Adopt(
    int fd, std::string interface_name) {
  return std::shared_ptr<TunPacketFlow>(
      new TunPacketFlow(fd, std::move(interface_name)));
}

TunPacketFlow::TunPacketFlow(int fd, std::string interface_name)
    : fd_(fd),
      interface_name_(std::move(interface_name)),
      loop_(std::make_unique<PollLoop>("platform.tun")),
      scratch_(new uint8_t[kMaxPacketSize]) {
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

TunPacketFlow::~TunPacketFlow() {
  loop_.reset();  // no callback runs past this point
  close(fd_);
}

std::string TunPacketFlow::description() const {
  return absl::StrCat("<TunPacketFlow: ", AddressText(this),
                      "; interface=", interface_name_, ">");
}

void TunPacketFlow::ReadPacketObjects(ReadCompletion completion) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    reads_.push_back(std::move(completion));
  }
  // The loop's callbacks use `this` without a reference: the destructor stops
  // the loop before anything goes.
  loop_->Post([this] { UpdateWatch(); });
}

void TunPacketFlow::UpdateWatch() {
  bool wanted;
  {
    std::lock_guard<std::mutex> lock(mu_);
    wanted = !reads_.empty();
  }
  if (!wanted) {
    loop_->Unwatch();
    return;
  }
  loop_->Watch(fd_, POLLIN, [this](short) { OnReadable(); });
  // A packet carried over from the last batch is here already, and the device
  // may stay quiet: it must not wait for more traffic.
  if (!carry_.empty()) loop_->Post([this] { OnReadable(); });
}

void TunPacketFlow::OnReadable() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A nudge for a carried packet may come after a batch served the read.
    if (reads_.empty()) return;
  }
  // Reuse the last batch's arena when nobody kept its packets; otherwise leave
  // it to them.
  if (arena_ == nullptr || arena_.use_count() > 1)
    arena_ = std::make_shared<Arena>();
  arena_->used = 0;
  // One allocation per batch, whatever its size; the packets share the arena.
  std::vector<Packet> batch;
  batch.reserve(kMaxPacketsPerRead);
  auto keep = [&](const uint8_t* bytes, size_t size) {
    uint8_t* slot = arena_->bytes + arena_->used;
    if (bytes != slot) std::memcpy(slot, bytes, size);
    arena_->used += size;
    Data data = Data::Shared(arena_, slot, size);
    const uint8_t family = ProtocolFamilyOfIpPacket(data);
    batch.emplace_back(std::move(data), family);
  };
  if (!carry_.empty()) {
    keep(reinterpret_cast<const uint8_t*>(carry_.data()), carry_.size());
    carry_.clear();
  }
  while (batch.size() < kMaxPacketsPerRead) {
    // A read must offer room for the largest packet, or the kernel cuts it:
    // straight into the arena while it has that room, else into the scratch
    // buffer, which only the batch's tail needs.
    const size_t room = kArenaSize - arena_->used;
    uint8_t* target =
        room >= kMaxPacketSize ? arena_->bytes + arena_->used : scratch_.get();
    const ssize_t n = read(fd_, target, kMaxPacketSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: drained. Other errors: the device went away; reads
              // simply stop delivering.
    }
    if (static_cast<size_t>(n) > room) {
      carry_.assign(reinterpret_cast<const char*>(target),
                    static_cast<size_t>(n));  // opens the next batch
      break;
    }
    keep(target, static_cast<size_t>(n));
  }
  if (batch.empty()) return;
  ReadCompletion completion;
  {
    std::lock_guard<std::mutex> lock(mu_);
    completion = std::move(reads_.front());
    reads_.pop_front();
  }
  UpdateWatch();
  completion(std::move(batch));
}

bool TunPacketFlow::WritePacketObjects(absl::Span<const Packet> packets) {
  for (const Packet& packet : packets) {
    for (;;) {
      const ssize_t n = write(fd_, packet.data().bytes(), packet.data().size());
      if (n >= 0) break;
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd pfd{fd_, POLLOUT, 0};
        poll(&pfd, 1, 100);
        continue;
      }
      return false;
    }
  }
  return true;
}

}  // namespace platform
