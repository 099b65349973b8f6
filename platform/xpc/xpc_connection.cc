/*
 * Runs one end of a message connection over a Unix stream socket, made either by connecting to a
 * named service or from a socket a listener accepted. Callers configure interfaces, the exported
 * object and handlers, then call resume, which starts a detached thread in Run that polls the
 * socket and an eventfd. SendMessage encodes frames into outgoing_ under mu_ and writes the
 * eventfd so the thread adds POLLOUT and flushes. Incoming bytes go through an XPCFrameReader into
 * HandleFrame, which answers pending replies or hands messages to the exported object. Every user
 * callback is posted to the serial queue, and End tears the connection down exactly once.
 */
#include "platform/xpc/xpc_connection.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <utility>

#include "absl/strings/str_cat.h"
#include "platform/foundation/alternate_signal_stack.h"
#include "platform/system/system_root.h"

namespace platform {
namespace {

// What a connection queues for a peer that does not read before it gives the
// peer up: a peer that lets this much pile up is stuck.
constexpr size_t kMaxQueuedBytes = 16 << 20;
// Size of each read in Run; a larger frame arrives over several reads, and the reader joins them
// before decoding.
constexpr size_t kReadChunk = 64 << 10;

// Builds an error in the XPC domain that carries `description` under the localized-description
// key.
ErrorPtr XPCError(int64_t code, absl::string_view description) {
  return Error::Create(
      std::string(kXPCErrorDomain), code,
      {{std::string(kLocalizedDescriptionKey), Value(description)}});
}

// Resets the descriptor to -1, so a second call on the same field (End, then the destructor)
// closes nothing twice.
void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

// Refuses names that would leave the service directory or cut the path short at a NUL.
absl::StatusOr<std::string> XPCServiceSocketPath(
    absl::string_view service_name) {
  if (service_name.empty() || service_name == "." || service_name == ".." ||
      service_name.find('/') != absl::string_view::npos ||
      service_name.find('\0') != absl::string_view::npos) {
    return absl::InvalidArgumentError(
        absl::StrCat("not a service name: \"", service_name, "\""));
  }
  std::string path = SystemPath(absl::StrCat("/run/vantor/xpc/", service_name));
  // A path exactly as long as sun_path is refused, so the zeroed address in Connect still ends
  // with a terminating NUL.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return absl::InvalidArgumentError(
        absl::StrCat("socket path too long: ", path));
  }
  return path;
}

// With fd -1, resume knows it must call Connect first.
std::shared_ptr<XPCConnection> XPCConnection::CreateWithServiceName(
    std::string service_name) {
  return std::shared_ptr<XPCConnection>(
      new XPCConnection(std::move(service_name), -1));
}

// Credentials are read at once, while the descriptor is the one the listener accepted.
std::shared_ptr<XPCConnection> XPCConnection::CreateAccepted(
    std::string service_name, int fd) {
  std::shared_ptr<XPCConnection> connection(
      new XPCConnection(std::move(service_name), fd));
  connection->TakePeerCredentials();
  return connection;
}

// If eventfd fails, wake_fd_ is -1 and resume ends the connection instead of running it. In
// counter mode, many Wake calls collapse into one readable event, which Run drains with one read.
XPCConnection::XPCConnection(std::string service_name, int fd)
    : service_name_(std::move(service_name)),
      queue_(SerialQueue::Create("platform.xpc.connection")),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      fd_(fd) {}

// Runs only once the last shared_ptr is gone; a running connection's thread holds one until Run
// returns, so this comes after End.
XPCConnection::~XPCConnection() {
  CloseIfOpen(fd_);
  CloseIfOpen(pidfd_);
  CloseIfOpen(wake_fd_);
}

// On any failure the ids stay 0; a failed pidfd_open stores -1, so PeerProcessIsRunning then
// reports false.
void XPCConnection::TakePeerCredentials() {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  base::MutexLock lock(mu_);
  if (fd_ < 0 ||
      getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return;
  }
  peer_pid_ = credentials.pid;
  peer_uid_ = credentials.uid;
  peer_gid_ = credentials.gid;
  // Pinned now: a peer that exits and whose id is reused is not taken for
  // the one that connected.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, peer_pid_, 0));
}

void XPCConnection::setExportedInterface(
    std::shared_ptr<const XPCInterface> interface) {
  base::MutexLock lock(mu_);
  exported_interface_ = std::move(interface);
}

void XPCConnection::setExportedObject(
    std::shared_ptr<XPCExportedObject> object) {
  base::MutexLock lock(mu_);
  // Ignored after End, so the release End performs is final and no object is held by an ended
  // connection.
  if (state_ != State::kEnded) exported_object_ = std::move(object);
}

void XPCConnection::setRemoteObjectInterface(
    std::shared_ptr<const XPCInterface> interface) {
  base::MutexLock lock(mu_);
  remote_interface_ = std::move(interface);
}

std::shared_ptr<const XPCInterface> XPCConnection::remoteObjectInterface()
    const {
  base::MutexLock lock(mu_);
  return remote_interface_;
}

void XPCConnection::setInvalidationHandler(Handler handler) {
  base::MutexLock lock(mu_);
  // Same rule as setExportedObject: an ended connection keeps no handler.
  if (state_ != State::kEnded) invalidation_handler_ = std::move(handler);
}

void XPCConnection::setInterruptionHandler(Handler handler) {
  base::MutexLock lock(mu_);
  if (state_ != State::kEnded) interruption_handler_ = std::move(handler);
}

bool XPCConnection::is_valid() const {
  base::MutexLock lock(mu_);
  return state_ != State::kEnded;
}

pid_t XPCConnection::processIdentifier() const {
  base::MutexLock lock(mu_);
  return peer_pid_;
}

uid_t XPCConnection::effectiveUserIdentifier() const {
  base::MutexLock lock(mu_);
  return peer_uid_;
}

gid_t XPCConnection::effectiveGroupIdentifier() const {
  base::MutexLock lock(mu_);
  return peer_gid_;
}

bool XPCConnection::PeerProcessIsRunning() const {
  base::MutexLock lock(mu_);
  if (pidfd_ < 0) return false;
  // A pidfd turns readable when its process has ended.
  pollfd entry{pidfd_, POLLIN, 0};
  // A zero timeout makes this a non-blocking check; 0 means nothing is ready, so the process is
  // alive, while a poll error counts as not running.
  return poll(&entry, 1, 0) == 0;
}

// Any failure leaves fd at -1, which resume treats as a connection that cannot be made. The
// connect happens without holding mu_, so other callers are not blocked meanwhile.
void XPCConnection::Connect() {
  absl::StatusOr<std::string> path = XPCServiceSocketPath(service_name_);
  int fd = -1;
  if (path.ok()) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy fits because XPCServiceSocketPath refused paths that fill sun_path.
    std::memcpy(address.sun_path, path->data(), path->size());
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address),
                           sizeof(address)) != 0) {
      CloseIfOpen(fd);
    }
  }
  {
    base::MutexLock lock(mu_);
    fd_ = fd;
  }
  if (fd >= 0) TakePeerCredentials();
}

// The state is checked twice because mu_ is released during Connect; an invalidate in that window
// ends the connection, and the second check then returns without starting a thread.
void XPCConnection::resume() {
  bool connect = false;
  {
    base::MutexLock lock(mu_);
    if (state_ != State::kSuspended) return;
    connect = fd_ < 0;
  }
  if (connect) Connect();
  {
    base::MutexLock lock(mu_);
    if (state_ != State::kSuspended) return;
    if (fd_ >= 0 && wake_fd_ >= 0) {
      state_ = State::kRunning;
      // The thread keeps the connection alive until it ends; it never joins
      // anyone, and nobody waits for it.
      StartThreadWithSignalStack(Run, shared_from_this()).detach();
      return;
    }
  }
  // Reached when the socket or the eventfd is missing, and only while the connection is still
  // suspended.
  End(kXPCConnectionInvalid);
}

// A suspended connection has no thread, so it is ended right here.
void XPCConnection::invalidate() {
  {
    base::MutexLock lock(mu_);
    if (state_ == State::kEnded) return;
    if (state_ == State::kRunning) {
      // The connection's thread ends it, so that it alone closes the socket.
      stop_requested_ = true;
      Wake();
      return;
    }
  }
  End(kXPCConnectionInvalid);
}

// Adds 1 to the eventfd counter; Run's poll on it then returns. A failed write is ignored.
void XPCConnection::Wake() {
  const uint64_t one = 1;
  if (wake_fd_ >= 0) {
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof(one));
  }
}

std::shared_ptr<XPCRemoteObjectProxy>
XPCConnection::remoteObjectProxyWithErrorHandler(ErrorHandler handler) {
  return std::make_shared<XPCRemoteObjectProxy>(shared_from_this(),
                                                std::move(handler));
}

// Posting rather than calling keeps the handler from running inside the caller; a null handler
// gets nothing.
void XPCConnection::PostError(const ErrorHandler& handler, int64_t code,
                              absl::string_view description) {
  if (!handler) return;
  queue_->Async(
      [handler, error = XPCError(code, description)] { handler(error); });
}

// The interface checks run before locking; a refused message posts the error and never reaches the
// queue.
void XPCConnection::SendMessage(XPCMessage message, ReplyHandler reply,
                                ErrorHandler error_handler) {
  std::shared_ptr<const XPCInterface> interface = remoteObjectInterface();
  if (interface == nullptr) {
    PostError(error_handler, kXPCConnectionReplyInvalid,
              "the connection has no remote interface");
    return;
  }
  if (absl::Status status = interface->CheckMessage(message, reply != nullptr);
      !status.ok()) {
    PostError(error_handler, kXPCConnectionReplyInvalid, status.message());
    return;
  }
  XPCFrame frame;
  frame.type = XPCFrame::Type::kMessage;
  frame.message = std::move(message);
  base::MutexLock lock(mu_);
  if (state_ == State::kEnded) {
    lock.Unlock();
    PostError(error_handler, kXPCConnectionInvalid, "the connection has ended");
    return;
  }
  // Call ids are pre-incremented from 0, so the first message expecting a reply gets 1 and 0 stays
  // free to mean "no reply expected", which HandleFrame relies on.
  if (reply != nullptr) frame.call = ++last_call_;
  absl::StatusOr<std::string> bytes = EncodeXPCFrame(frame);
  if (!bytes.ok()) {
    lock.Unlock();
    PostError(error_handler, kXPCConnectionReplyInvalid,
              bytes.status().message());
    return;
  }
  // For example, with 10 bytes short of the cap already queued, a 20-byte frame is refused. The
  // connection is asked to stop, and the message is not sent.
  if (outgoing_.size() + bytes->size() > kMaxQueuedBytes) {
    stop_requested_ = true;
    Wake();
    lock.Unlock();
    PostError(error_handler, kXPCConnectionInvalid,
              "the peer does not read what is sent to it");
    return;
  }
  // Registered only after the cap check, so a refused message leaves no entry. The declared reply
  // parameters are kept so that HandleFrame can check the answer against them.
  if (reply != nullptr) {
    pending_[frame.call] =
        PendingReply{std::move(reply), std::move(error_handler),
                     *interface->Find(frame.message.selector)->reply};
  }
  outgoing_.append(*bytes);
  // Wakes Run so its next poll asks for POLLOUT.
  Wake();
}

// A non-blocking send leaves the rest for the next POLLOUT when the socket is full. MSG_NOSIGNAL
// turns a closed peer into an error return instead of SIGPIPE. A partial write erases only the
// bytes that went out, and a return of 0 counts as failure.
bool XPCConnection::Flush() {
  base::MutexLock lock(mu_);
  while (!outgoing_.empty()) {
    const ssize_t written = send(fd_, outgoing_.data(), outgoing_.size(),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written > 0) {
      outgoing_.erase(0, static_cast<size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else {
      return false;
    }
  }
  return true;
}

// A reply for an unknown call, or one whose values do not fit the declared reply, returns false,
// which ends the connection in Run.
bool XPCConnection::HandleFrame(XPCFrame frame) {
  if (frame.type == XPCFrame::Type::kReply) {
    PendingReply pending;
    {
      base::MutexLock lock(mu_);
      auto it = pending_.find(frame.call);
      if (it == pending_.end()) return false;
      if (!XPCInterface::CheckValues(it->second.parameters,
                                     frame.message.arguments)
               .ok()) {
        return false;
      }
      // The handler is moved out under the lock and called later on the queue, so a reply handler
      // never runs with mu_ held.
      pending = std::move(it->second);
      pending_.erase(it);
    }
    queue_->Async([reply = std::move(pending.reply),
                   values = std::move(frame.message.arguments)]() mutable {
      reply(std::move(values));
    });
    return true;
  }

  std::shared_ptr<const XPCInterface> interface;
  std::shared_ptr<XPCExportedObject> object;
  {
    base::MutexLock lock(mu_);
    interface = exported_interface_;
    object = exported_object_;
  }
  // A nonzero call means the peer expects a reply, and the interface must declare one for the
  // message to pass.
  if (interface == nullptr ||
      !interface->CheckMessage(frame.message, frame.call != 0).ok()) {
    return false;
  }
  // An interface without an object to answer it drops the message, as the
  // platform does.
  if (object == nullptr) return true;
  XPCExportedObject::Reply reply;
  if (frame.call != 0) {
    // The reply holds only a weak pointer, so a reply kept by the object does not keep the
    // connection alive; once the connection is gone or ended, the answer is dropped.
    reply = [weak = weak_from_this(), call = frame.call,
             parameters = *interface->Find(frame.message.selector)->reply](
                std::vector<XPCValue> values) {
      std::shared_ptr<XPCConnection> self = weak.lock();
      if (self == nullptr ||
          !XPCInterface::CheckValues(parameters, values).ok()) {
        return;
      }
      XPCFrame answer;
      answer.type = XPCFrame::Type::kReply;
      answer.call = call;
      answer.message.arguments = std::move(values);
      absl::StatusOr<std::string> bytes = EncodeXPCFrame(answer);
      if (!bytes.ok()) return;
      base::MutexLock lock(self->mu_);
      if (self->state_ == State::kEnded) return;
      // An answer that would overflow the queue is not queued; instead, the thread is asked to end
      // the connection.
      if (self->outgoing_.size() + bytes->size() > kMaxQueuedBytes) {
        self->stop_requested_ = true;
      } else {
        self->outgoing_.append(*bytes);
      }
      self->Wake();
    };
  }
  // The closure keeps the object alive until this message is handled, even if End has released the
  // connection's reference meanwhile.
  queue_->Async([object = std::move(object), message = std::move(frame.message),
                 reply = std::move(reply)]() mutable {
    object->HandleMessage(message, std::move(reply));
  });
  return true;
}

// The loop ends with kXPCConnectionInterrupted on a peer close, a read or poll error or a protocol
// error, and with kXPCConnectionInvalid only after invalidate or an overfull queue set
// stop_requested_.
void XPCConnection::Run(std::shared_ptr<XPCConnection> self) {
  XPCFrameReader reader;
  std::string chunk(kReadChunk, '\0');
  int64_t end_code = kXPCConnectionInterrupted;
  for (;;) {
    int fd = -1;
    bool want_write = false;
    bool stopping = false;
    {
      base::MutexLock lock(self->mu_);
      stopping = self->stop_requested_;
      fd = self->fd_;
      want_write = !self->outgoing_.empty();
    }
    if (stopping) {
      // Messages sent before the invalidation still go out, as far as the
      // socket takes them without waiting.
      self->Flush();
      end_code = kXPCConnectionInvalid;
      break;
    }
    // POLLOUT is requested only while bytes are queued; a socket is nearly always writable, so
    // asking for it otherwise would make poll return at once in a loop.
    pollfd fds[2] = {
        {fd, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0},
        {self->wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Reading the eventfd resets its counter, so the next poll blocks again until another Wake.
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = read(self->wake_fd_, &count, sizeof(count));
    }
    // Writing comes before reading so queued answers go out even when input also arrived in this
    // round.
    if ((fds[0].revents & POLLOUT) && !self->Flush()) break;
    // POLLHUP and POLLERR are included so that the read reports the close (0) or the error that
    // ends the loop.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t got = read(fd, chunk.data(), chunk.size());
      if (got == 0) break;  // the peer closed; a frame cut short ends it too
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      // Every complete frame in the buffer is handled at once; a partial frame stays in the reader
      // until more bytes arrive.
      reader.Append(absl::string_view(chunk.data(), static_cast<size_t>(got)));
      bool intact = true;
      for (;;) {
        absl::StatusOr<std::optional<XPCFrame>> frame = reader.Next();
        if (!frame.ok()) {
          intact = false;
          break;
        }
        if (!frame->has_value()) break;
        if (!self->HandleFrame(**std::move(frame))) {
          intact = false;
          break;
        }
      }
      if (!intact) break;
    }
  }
  self->End(end_code);
}

// Everything is taken out under the lock and handed to the queue afterwards, so no handler runs
// with mu_ held. A second call sees kEnded and returns.
void XPCConnection::End(int64_t code) {
  std::map<uint64_t, PendingReply> pending;
  Handler invalidation_handler;
  std::shared_ptr<XPCExportedObject> exported_object;
  {
    base::MutexLock lock(mu_);
    if (state_ == State::kEnded) return;
    state_ = State::kEnded;
    CloseIfOpen(fd_);
    outgoing_.clear();
    pending.swap(pending_);
    invalidation_handler = std::move(invalidation_handler_);
    invalidation_handler_ = nullptr;
    interruption_handler_ = nullptr;
    exported_object = std::move(exported_object_);
  }
  const absl::string_view description = code == kXPCConnectionInterrupted
                                            ? "the peer went away"
                                            : "the connection was invalidated";
  // Each awaited reply gets one error with `code`; replies that arrive later can no longer match,
  // because pending_ is now empty.
  for (auto& [call, reply] : pending) {
    PostError(reply.error_handler, code, description);
  }
  if (invalidation_handler) queue_->Async(std::move(invalidation_handler));
  // Messages already queued keep the object; it goes after them.
  queue_->Async([exported_object = std::move(exported_object)] {});
}

// Compares only the protocol name of the current remote interface; with none set, the answer is
// false.
bool XPCRemoteObjectProxy::ConformsToProtocol(absl::string_view name) const {
  std::shared_ptr<const XPCInterface> interface =
      connection_->remoteObjectInterface();
  return interface != nullptr && interface->protocol_name() == name;
}

// All sends through one proxy share its error handler.
void XPCRemoteObjectProxy::Send(XPCMessage message,
                                XPCConnection::ReplyHandler reply) {
  connection_->SendMessage(std::move(message), std::move(reply),
                           error_handler_);
}

}  // namespace platform
