#include "platform/network_extension/udp_session.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "absl/strings/str_cat.h"
#include "platform/network_extension/network_extension_error.h"
#include "platform/network_extension/socket_address.h"

namespace platform {
namespace {

// Socket buffers sized for bursts of full batches; the kernel caps them at its
// configured maximum.
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;
// sendmmsg(2) batches are built on the stack in chunks of this many datagrams.
constexpr size_t kSendChunk = 128;
// One segmented message carries at most this many datagrams and bytes (the
// kernel's own limits are 64 or 128 segments and an IP packet's 64 KiB).
constexpr size_t kMaxSegments = 64;
constexpr size_t kMaxSegmentedBytes = 65000;
// A receive slot with the coalescing offload on takes a whole coalesced
// message.
constexpr size_t kCoalescedSlotSize = 65536;
// Room for the one control message (the segment size) of a received message.
constexpr size_t kControlSize = CMSG_SPACE(sizeof(int));
constexpr size_t kSendControlSize = CMSG_SPACE(sizeof(uint16_t));
// How long a write waits for a full socket buffer to drain before giving up on
// the rest of its batch.
constexpr auto kWritableWait = std::chrono::seconds(5);

}  // namespace

// Where one recvmmsg(2) batch lands: a slot per message (one datagram, or a
// coalesced run of them), with the message headers and control buffers that
// point into them. The datagrams handed to the read handler share ownership of
// it.
struct UDPSession::ReceiveBuffer {
  ReceiveBuffer(size_t slots, size_t slot_size)
      : slot_size(slot_size),
        bytes(new uint8_t[slots * slot_size]),
        control(new uint8_t[slots * kControlSize]),
        iovecs(slots),
        headers(slots) {
    for (size_t i = 0; i < slots; ++i) {
      iovecs[i] = iovec{bytes.get() + i * slot_size, slot_size};
      headers[i].msg_hdr.msg_iov = &iovecs[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
  }
  size_t slots() const { return headers.size(); }
  // Makes the first `count` headers ready for the next call.
  void Reset(size_t count, bool with_control) {
    for (size_t i = 0; i < count; ++i) {
      msghdr& header = headers[i].msg_hdr;
      header.msg_flags = 0;
      header.msg_control =
          with_control ? control.get() + i * kControlSize : nullptr;
      header.msg_controllen = with_control ? kControlSize : 0;
      headers[i].msg_len = 0;
    }
  }

  const size_t slot_size;
  std::unique_ptr<uint8_t[]> bytes;
  std::unique_ptr<uint8_t[]> control;
  std::vector<iovec> iovecs;
  std::vector<mmsghdr> headers;
};

namespace {

// The segment size the kernel reports for a coalesced message, or 0.
size_t SegmentSizeOf(const msghdr& header) {
  if (header.msg_control == nullptr) return 0;
  for (const cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr;
       c = CMSG_NXTHDR(const_cast<msghdr*>(&header), const_cast<cmsghdr*>(c))) {
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
      int size = 0;
      std::memcpy(&size, CMSG_DATA(c), sizeof(size));
      return size > 0 ? static_cast<size_t>(size) : 0;
    }
  }
  return 0;
}

// Whether a failed segmented send says that segmentation itself is refused
// (so no later send should try it), rather than this message.
bool RefusesSegmentation(int error) {
  return error == EIO || error == ENOPROTOOPT || error == EOPNOTSUPP;
}

}  // namespace

absl::string_view UDPSessionStateName(UDPSessionState state) {
  switch (state) {
    case UDPSessionState::kInvalid:
      return "invalid";
    case UDPSessionState::kWaiting:
      return "waiting";
    case UDPSessionState::kPreparing:
      return "preparing";
    case UDPSessionState::kReady:
      return "ready";
    case UDPSessionState::kFailed:
      return "failed";
    case UDPSessionState::kCancelled:
      return "cancelled";
  }
  return "unknown";
}

std::shared_ptr<UDPSession> UDPSession::Create(
    HostEndpoint remote, std::optional<HostEndpoint> local, Options options) {
  auto session = std::make_shared<UDPSession>(std::move(remote),
                                              std::move(local), options);
  session->loop_->Post([weak = session->weak()] {
    if (auto self = weak.lock()) self->Open();
  });
  return session;
}

std::shared_ptr<UDPSession> UDPSession::CreateUpgradedSession(
    const std::shared_ptr<UDPSession>& session) {
  if (session == nullptr) return nullptr;
  Options options = session->options_;
  options.ready = ReadyBehavior::kImmediate;
  return Create(session->remote_, session->local_, options);
}

UDPSession::UDPSession(HostEndpoint remote, std::optional<HostEndpoint> local,
                       Options options)
    : remote_(std::move(remote)),
      local_(std::move(local)),
      options_(options),
      loop_(std::make_unique<PollLoop>("platform.udp")) {}

UDPSession::~UDPSession() {
  loop_.reset();  // no callback runs past this point
  if (fd_ >= 0) close(fd_);
}

UDPSessionState UDPSession::state() const {
  base::MutexLock lock(mu_);
  return state_;
}

bool UDPSession::has_better_path() const {
  base::MutexLock lock(mu_);
  return has_better_path_;
}

ErrorPtr UDPSession::error() const {
  base::MutexLock lock(mu_);
  return error_;
}

std::string UDPSession::description() const {
  return absl::StrCat("<UDPSession: ", AddressText(this),
                      "; endpoint=", remote_.description(),
                      "; state=", UDPSessionStateName(state()), ">");
}

// On the loop thread: connect the socket and become ready, unless a hook says
// otherwise.
void UDPSession::Open() {
  bool hold;
  {
    base::MutexLock lock(mu_);
    if (opened_ || cancel_requested_ || state_ == UDPSessionState::kFailed)
      return;
    hold = options_.ready == ReadyBehavior::kHold && !ready_released_;
    if (!hold) opened_ = true;
  }
  if (hold) {
    if (options_.hold_state != UDPSessionState::kPreparing)
      SetState(options_.hold_state);
    return;
  }
  if (options_.ready == ReadyBehavior::kDeny) {
    Fail(NetworkExtensionError(kNetworkExtensionErrorRefused,
                               "The UDP session was refused."));
    return;
  }
  absl::StatusOr<SocketAddress> remote = ResolveEndpoint(remote_);
  if (!remote.ok()) {
    Fail(NetworkExtensionError(kNetworkExtensionErrorBadEndpoint,
                               std::string(remote.status().message())));
    return;
  }
  const int fd =
      socket(remote->family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Fail(Error::FromErrno(errno));
    return;
  }
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes,
             sizeof(kSocketBufferBytes));
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes,
             sizeof(kSocketBufferBytes));
  EnableOffloads(fd);
  {
    base::MutexLock lock(mu_);
    fd_ = fd;  // closed with the session, never before, so that a concurrent
               // write never meets a reused number
  }
  if (local_.has_value()) {
    absl::StatusOr<SocketAddress> local = ResolveEndpoint(*local_);
    if (!local.ok()) {
      Fail(NetworkExtensionError(kNetworkExtensionErrorBadEndpoint,
                                 std::string(local.status().message())));
      return;
    }
    if (bind(fd, local->get(), local->length) < 0) {
      Fail(Error::FromErrno(errno));
      return;
    }
  }
  if (connect(fd, remote->get(), remote->length) < 0) {
    Fail(Error::FromErrno(errno));
    return;
  }
  SetState(UDPSessionState::kReady);
  UpdateReadWatch();
}

void UDPSession::EnableOffloads(int fd) {
  const bool refused =
      options_.refuse_offload == UDPSessionOffloadRefusal::kOption;
  // Segmentation needs no socket option (each send names its segment size),
  // but a kernel without it refuses this one too: asking tells whether it is
  // there. Zero leaves sends unsegmented unless they say otherwise.
  const int no_segmentation = 0;
  segmentation_offload_.store(
      !refused && setsockopt(fd, SOL_UDP, UDP_SEGMENT, &no_segmentation,
                             sizeof(no_segmentation)) == 0,
      std::memory_order_relaxed);
  const int on = 1;
  receive_offload_.store(
      !refused && setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof(on)) == 0,
      std::memory_order_relaxed);
}

void UDPSession::SetState(UDPSessionState state) {
  UDPSessionState old;
  {
    base::MutexLock lock(mu_);
    old = state_;
    // Cancelled is final; failed only gives way to cancelled.
    if (old == state || old == UDPSessionState::kCancelled ||
        (old == UDPSessionState::kFailed &&
         state != UDPSessionState::kCancelled)) {
      return;
    }
    state_ = state;
  }
  DidChangeValueForKey(kStateKey, Value(static_cast<int64_t>(old)),
                       Value(static_cast<int64_t>(state)));
}

void UDPSession::Fail(ErrorPtr error) {
  {
    base::MutexLock lock(mu_);
    if (state_ == UDPSessionState::kFailed ||
        state_ == UDPSessionState::kCancelled)
      return;
    error_ = error;
  }
  SetState(UDPSessionState::kFailed);
  UpdateReadWatch();
  DeliverReadError(error);
}

void UDPSession::DeliverReadError(const ErrorPtr& error) {
  std::shared_ptr<ReadHandler> handler;
  {
    base::MutexLock lock(mu_);
    if (cancel_requested_) return;
    handler = read_handler_;
  }
  if (handler != nullptr) (*handler)({}, error);
}

void UDPSession::SetReadHandler(ReadHandler handler, size_t max_datagrams) {
  {
    base::MutexLock lock(mu_);
    read_handler_ =
        handler ? std::make_shared<ReadHandler>(std::move(handler)) : nullptr;
    max_datagrams_ = std::clamp<size_t>(max_datagrams, 1, kMaxDatagramsPerRead);
  }
  loop_->Post([weak = weak()] {
    if (auto self = weak.lock()) self->UpdateReadWatch();
  });
}

void UDPSession::UpdateReadWatch() {
  bool wanted;
  int fd;
  {
    base::MutexLock lock(mu_);
    wanted = state_ == UDPSessionState::kReady && read_handler_ != nullptr &&
             !cancel_requested_;
    fd = fd_;
  }
  if (!wanted) {
    loop_->Unwatch();
    return;
  }
  loop_->Watch(fd, POLLIN, [weak = weak()](short) {
    if (auto self = weak.lock()) {
      self->on_loop_.AssertOnLoop();
      self->OnReadable();
    }
  });
}

void UDPSession::OnReadable() {
  std::shared_ptr<ReadHandler> handler;
  size_t max_datagrams;
  int fd;
  {
    base::MutexLock lock(mu_);
    handler = read_handler_;
    max_datagrams = max_datagrams_;
    fd = fd_;
    if (handler == nullptr || cancel_requested_ ||
        state_ != UDPSessionState::kReady)
      handler = nullptr;
  }
  if (handler == nullptr) {
    UpdateReadWatch();
    return;
  }
  // Reuse the receive buffer unless datagrams of its last batch are still kept
  // somewhere. With coalescing on, one slot may hold many datagrams.
  const bool coalescing = receive_offload_.load(std::memory_order_relaxed);
  const size_t slot_size =
      coalescing ? std::max(kCoalescedSlotSize, options_.max_datagram_size)
                 : options_.max_datagram_size;
  const size_t slots = coalescing ? std::min(max_datagrams, size_t{64})
                                  : std::max(max_datagrams, size_t{64});
  if (receive_buffer_ == nullptr || receive_buffer_.use_count() > 1 ||
      receive_buffer_->slots() < std::min(slots, max_datagrams) ||
      receive_buffer_->slot_size != slot_size) {
    receive_buffer_ = std::make_shared<ReceiveBuffer>(slots, slot_size);
  }
  ReceiveBuffer& buffer = *receive_buffer_;
  const size_t messages = std::min(max_datagrams, buffer.slots());
  buffer.Reset(messages, coalescing);
  const int n =
      recvmmsg(fd, buffer.headers.data(), static_cast<unsigned>(messages),
               MSG_DONTWAIT, nullptr);
  if (n < 0) {
    // Nothing there, an interrupted call, or a port-unreachable report for an
    // earlier datagram: UDP gives no guarantees about delivery, so none of
    // these ends the session.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
        errno == ECONNREFUSED)
      return;
    Fail(Error::FromErrno(errno));
    return;
  }
  batch_.clear();
  for (int i = 0; i < n; ++i) {
    const mmsghdr& header = buffer.headers[static_cast<size_t>(i)];
    if (header.msg_hdr.msg_flags & MSG_TRUNC) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    const uint8_t* bytes =
        buffer.bytes.get() + static_cast<size_t>(i) * buffer.slot_size;
    if (!DeliverSegments(handler, max_datagrams, bytes, header.msg_len,
                         SegmentSizeOf(header.msg_hdr))) {
      batch_.clear();
      return;
    }
  }
  FlushBatch(handler);
}

bool UDPSession::DeliverSegments(const std::shared_ptr<ReadHandler>& handler,
                                 size_t max_datagrams, const uint8_t* bytes,
                                 size_t size, size_t segment_size) {
  if (segment_size == 0 || segment_size > size) segment_size = size;
  size_t offset = 0;
  do {
    const size_t length = std::min(segment_size, size - offset);
    if (length > options_.max_datagram_size) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
    } else {
      batch_.push_back(Data::Shared(receive_buffer_, bytes + offset, length));
      if (batch_.size() >= max_datagrams) {
        FlushBatch(handler);
        if (!StillReading(handler)) return false;
      }
    }
    offset += length;
  } while (offset < size);
  return true;
}

void UDPSession::FlushBatch(const std::shared_ptr<ReadHandler>& handler) {
  if (batch_.empty()) return;
  received_.fetch_add(batch_.size(), std::memory_order_relaxed);
  (*handler)(batch_, nullptr);
  batch_.clear();  // lets go of the buffer unless the handler kept datagrams
}

bool UDPSession::StillReading(const std::shared_ptr<ReadHandler>& handler) {
  base::MutexLock lock(mu_);
  return read_handler_ == handler && !cancel_requested_ &&
         state_ == UDPSessionState::kReady;
}

void UDPSession::WriteMultipleDatagrams(absl::Span<const Data> datagrams,
                                        WriteCompletion completion) {
  ErrorPtr error;
  int fd;
  {
    base::MutexLock lock(mu_);
    fd = fd_;
    if (state_ != UDPSessionState::kReady || cancel_requested_) {
      error =
          NetworkExtensionError(kNetworkExtensionErrorNotReady,
                                absl::StrCat("The UDP session is ",
                                             UDPSessionStateName(state_), "."));
    } else {
      error = write_failure_;
    }
  }
  if (error == nullptr) error = SendAll(fd, datagrams);
  Complete(std::move(completion), std::move(error));
}

int UDPSession::SendMessages(int fd, mmsghdr* headers, unsigned count,
                             bool segmented) {
  if (segmented && options_.refuse_offload == UDPSessionOffloadRefusal::kSend) {
    errno = EIO;
    return -1;
  }
  return sendmmsg(fd, headers, count, 0);
}

ErrorPtr UDPSession::SendAll(int fd, absl::Span<const Data> datagrams) {
  ErrorPtr first_error;
  // Each message is one datagram, or a run of datagrams of one size (the last
  // may be shorter) that the kernel cuts apart again.
  mmsghdr headers[kSendChunk];
  iovec iovecs[kSendChunk];
  size_t ends[kSendChunk];  // past the last datagram of each message
  alignas(cmsghdr) uint8_t control[kSendChunk][kSendControlSize];
  bool retried_refused = false;
  auto writable_deadline = std::chrono::steady_clock::time_point::max();
  size_t next = 0;
  // Datagrams before this index go unsegmented: the kernel refused them as a
  // segmented message.
  size_t plain_until = 0;
  while (next < datagrams.size()) {
    const bool offload = segmentation_offload_.load(std::memory_order_relaxed);
    const bool segmenting = offload && next >= plain_until;
    const size_t end_limit =
        offload && next < plain_until ? plain_until : datagrams.size();
    size_t messages = 0;
    size_t i = next;
    bool any_segmented = false;
    while (i < end_limit && i - next < kSendChunk) {
      const size_t first = i;
      const size_t segment = datagrams[i].size();
      size_t bytes = segment;
      ++i;
      if (segmenting && segment > 0) {
        while (i < datagrams.size() && i - first < kMaxSegments &&
               i - next < kSendChunk) {
          const size_t size = datagrams[i].size();
          if (size > segment || size == 0 || bytes + size > kMaxSegmentedBytes)
            break;
          bytes += size;
          ++i;
          if (size < segment) break;  // a shorter one ends its run
        }
      }
      // iovecs are shared out in datagram order: datagram k uses iovecs[k -
      // next].
      for (size_t k = first; k < i; ++k)
        iovecs[k - next] = iovec{const_cast<uint8_t*>(datagrams[k].bytes()),
                                 datagrams[k].size()};
      mmsghdr& header = headers[messages];
      header = mmsghdr{};
      header.msg_hdr.msg_iov = &iovecs[first - next];
      header.msg_hdr.msg_iovlen = i - first;
      if (i - first > 1) {
        any_segmented = true;
        header.msg_hdr.msg_control = control[messages];
        header.msg_hdr.msg_controllen = kSendControlSize;
        cmsghdr* c = CMSG_FIRSTHDR(&header.msg_hdr);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const auto size = static_cast<uint16_t>(segment);
        std::memcpy(CMSG_DATA(c), &size, sizeof(size));
      }
      ends[messages++] = i;
    }
    const int sent = SendMessages(fd, headers, static_cast<unsigned>(messages),
                                  any_segmented);
    if (sent > 0) {
      const size_t end = ends[sent - 1];
      sent_.fetch_add(static_cast<uint64_t>(end - next),
                      std::memory_order_relaxed);
      next = end;
      writable_deadline = std::chrono::steady_clock::time_point::max();
      continue;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) {
      const auto now = std::chrono::steady_clock::now();
      if (writable_deadline == std::chrono::steady_clock::time_point::max())
        writable_deadline = now + kWritableWait;
      if (now >= writable_deadline || state() != UDPSessionState::kReady) {
        if (first_error == nullptr) {
          first_error = NetworkExtensionError(
              kNetworkExtensionErrorWriteTimedOut,
              "The UDP session could not send: its socket stayed full.");
        }
        break;
      }
      pollfd pfd{fd, POLLOUT, 0};
      poll(&pfd, 1, 100);
      continue;
    }
    if (error == ECONNREFUSED && !retried_refused) {
      retried_refused = true;  // reports a port-unreachable for an earlier
                               // datagram; this one was not sent yet
      continue;
    }
    if (headers[0].msg_hdr.msg_iovlen > 1) {
      // The kernel refused the segmented message: its datagrams go one by
      // one, where each meets its own fate; a kernel or device that cannot
      // segment at all is not asked again.
      if (RefusesSegmentation(error))
        segmentation_offload_.store(false, std::memory_order_relaxed);
      plain_until = ends[0];
      continue;
    }
    // This datagram cannot be sent (too large, say): skip it, report it, send
    // the rest.
    if (first_error == nullptr) first_error = Error::FromErrno(error);
    ++next;
  }
  return first_error;
}

void UDPSession::Complete(WriteCompletion completion, ErrorPtr error) {
  {
    base::MutexLock lock(mu_);
    if (hold_completions_) {
      held_completions_.emplace_back(std::move(completion), std::move(error));
      return;
    }
  }
  absl::AnyInvocable<void()> task = [completion = std::move(completion),
                                     error = std::move(error)]() mutable {
    completion(error);
  };
  // A write asked from the thread of another network object (a tunnel flow's
  // reader, say) completes there: the writer carries on without waiting for
  // this session's thread to wake.
  if (PollLoop::PostToCallingLoop(task)) return;
  loop_->Post(std::move(task));
}

void UDPSession::Cancel() {
  {
    base::MutexLock lock(mu_);
    cancel_requested_ = true;
  }
  loop_->Post([weak = weak()] {
    if (auto self = weak.lock()) {
      self->UpdateReadWatch();
      self->SetState(UDPSessionState::kCancelled);
    }
  });
}

void UDPSession::ReleaseReady() {
  {
    base::MutexLock lock(mu_);
    ready_released_ = true;
  }
  loop_->Post([weak = weak()] {
    if (auto self = weak.lock()) self->Open();
  });
}

void UDPSession::InjectFailure(ErrorPtr error) {
  loop_->Post([weak = weak(), error = std::move(error)] {
    if (auto self = weak.lock()) self->Fail(error);
  });
}

void UDPSession::InjectReadError(ErrorPtr error) {
  loop_->Post([weak = weak(), error = std::move(error)] {
    if (auto self = weak.lock()) self->DeliverReadError(error);
  });
}

void UDPSession::HoldWriteCompletions() {
  base::MutexLock lock(mu_);
  hold_completions_ = true;
}

void UDPSession::ReleaseWriteCompletions() {
  std::vector<std::pair<WriteCompletion, ErrorPtr>> held;
  {
    base::MutexLock lock(mu_);
    hold_completions_ = false;
    held.swap(held_completions_);
  }
  for (auto& [completion, error] : held)
    Complete(std::move(completion), std::move(error));
}

void UDPSession::FailWrites(ErrorPtr error) {
  base::MutexLock lock(mu_);
  write_failure_ = std::move(error);
}

void UDPSession::SignalBetterPath() {
  loop_->Post([weak = weak()] {
    auto self = weak.lock();
    if (self == nullptr) return;
    {
      base::MutexLock lock(self->mu_);
      if (self->has_better_path_) return;
      self->has_better_path_ = true;
    }
    self->DidChangeValueForKey(kHasBetterPathKey, Value(false), Value(true));
  });
}

}  // namespace platform
