/*
 * Runs a nonblocking TCP connect on the connection's own PollLoop thread and publishes the outcome
 * as key-value changes of state and viability. Create posts Connect to the loop. Connect resolves
 * the endpoint, opens and optionally binds the socket, then either finishes at once or watches for
 * writability, where OnWritable reads SO_ERROR to choose between connected and disconnected.
 * Failures go through Finish, which keeps the first error, closes the socket and calls Update.
 * Update swaps state and viability under mu_ and notifies observers outside the lock. Cancel posts
 * a Finish to the loop, and once cancelled the state never changes again.
 */
#include "platform/network_extension/tcp_connection.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "absl/strings/str_cat.h"
#include "platform/network_extension/network_extension_error.h"
#include "platform/network_extension/socket_address.h"

namespace platform {

absl::string_view TCPConnectionStateName(TCPConnectionState state) {
  switch (state) {
    case TCPConnectionState::kInvalid:
      return "invalid";
    case TCPConnectionState::kConnecting:
      return "connecting";
    case TCPConnectionState::kWaiting:
      return "waiting";
    case TCPConnectionState::kConnected:
      return "connected";
    case TCPConnectionState::kDisconnected:
      return "disconnected";
    case TCPConnectionState::kCancelled:
      return "cancelled";
  }
  return "unknown";
}

std::shared_ptr<TCPConnection> TCPConnection::Create(HostEndpoint remote,
                                                     Options options) {
  auto connection =
      std::make_shared<TCPConnection>(std::move(remote), std::move(options));
  // Connect is posted rather than called, so it runs on the loop thread. It is posted after
  // make_shared, so weak_from_this is valid, and a connection released before the task runs is
  // skipped.
  connection->loop_->Post([weak = connection->weak_from_this()] {
    if (auto self = weak.lock()) {
      self->on_loop_.AssertOnLoop();
      self->Connect();
    }
  });
  return connection;
}

TCPConnection::TCPConnection(HostEndpoint remote, Options options)
    : remote_(std::move(remote)),
      options_(std::move(options)),
      loop_(std::make_unique<PollLoop>("platform.tcp")) {}

TCPConnection::~TCPConnection() {
  loop_.reset();
  CloseSocket();
}

TCPConnectionState TCPConnection::state() const {
  base::MutexLock lock(mu_);
  return state_;
}

bool TCPConnection::viable() const {
  base::MutexLock lock(mu_);
  return viable_;
}

ErrorPtr TCPConnection::error() const {
  base::MutexLock lock(mu_);
  return error_;
}

std::string TCPConnection::description() const {
  return absl::StrCat("<TCPConnection: ", AddressText(this),
                      "; endpoint=", remote_.description(),
                      "; state=", TCPConnectionStateName(state()), ">");
}

void TCPConnection::Connect() {
  // A never_viable connection stays connecting and not viable, with no socket. The state check
  // also turns a Connect that runs after Cancel into a no-op.
  if (options_.never_viable || state() != TCPConnectionState::kConnecting)
    return;
  if (options_.fail_with != nullptr) {
    Finish(TCPConnectionState::kDisconnected, options_.fail_with);
    return;
  }
  absl::StatusOr<SocketAddress> remote = ResolveEndpoint(remote_);
  if (!remote.ok()) {
    // A resolution failure is reported as a bad-endpoint error carrying the resolver's message.
    Finish(TCPConnectionState::kDisconnected,
           NetworkExtensionError(kNetworkExtensionErrorBadEndpoint,
                                 std::string(remote.status().message())));
    return;
  }
  // The socket is nonblocking, so connect returns EINPROGRESS instead of stalling the loop thread.
  fd_ = socket(remote->family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    Finish(TCPConnectionState::kDisconnected, Error::FromErrno(errno));
    return;
  }
  // A failed bind disconnects with its errno rather than falling back to an unbound connect.
  if (!options_.bind_to_device.empty() &&
      setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE,
                 options_.bind_to_device.c_str(),
                 static_cast<socklen_t>(options_.bind_to_device.size())) < 0) {
    Finish(TCPConnectionState::kDisconnected, Error::FromErrno(errno));
    return;
  }
  // An immediate success still goes through OnWritable, so both paths decide the outcome the same
  // way.
  if (connect(fd_, remote->get(), remote->length) == 0) {
    OnWritable();
    return;
  }
  // Only EINPROGRESS means the handshake is under way; any other errno ends the connection now.
  if (errno != EINPROGRESS) {
    Finish(TCPConnectionState::kDisconnected, Error::FromErrno(errno));
    return;
  }
  // POLLOUT fires when the handshake ends, whether it succeeded or failed; OnWritable tells the
  // two apart.
  loop_->Watch(fd_, POLLOUT, [weak = weak_from_this()](short) {
    if (auto self = weak.lock()) {
      self->on_loop_.AssertOnLoop();
      self->OnWritable();
    }
  });
}

void TCPConnection::OnWritable() {
  // Unwatching first makes the callback fire once. SO_ERROR then gives the asynchronous connect's
  // result, and if getsockopt itself fails, its own errno counts as the error.
  loop_->Unwatch();
  int error = 0;
  socklen_t length = sizeof(error);
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) < 0) error = errno;
  if (error != 0) {
    Finish(TCPConnectionState::kDisconnected, Error::FromErrno(error));
    return;
  }
  Update(TCPConnectionState::kConnected, true);
}

void TCPConnection::Finish(TCPConnectionState state, ErrorPtr error) {
  {
    base::MutexLock lock(mu_);
    // Only the first error is kept, so Cancel's later Finish with null leaves an earlier failure
    // in place.
    if (error_ == nullptr) error_ = std::move(error);
  }
  // The watch is dropped before the descriptor is closed, so the loop never polls a closed or
  // reused number.
  loop_->Unwatch();
  CloseSocket();
  // Update drops the call once the connection is cancelled, so a late Finish still closes the
  // socket but publishes nothing.
  Update(state, false);
}

// State and viability change together, so that an observer of either reads both
// consistently.
void TCPConnection::Update(TCPConnectionState state, bool viable) {
  TCPConnectionState old_state;
  bool old_viable;
  {
    base::MutexLock lock(mu_);
    // Cancelled is final: every later Update is ignored.
    if (state_ == TCPConnectionState::kCancelled) return;
    old_state = std::exchange(state_, state);
    old_viable = std::exchange(viable_, viable);
  }
  // Notifications go out after the lock is released, so an observer may call state() or viable()
  // from its callback, and viability is announced before state. For example, a refused connect
  // moves from (1, false) to (4, false), so only a state change from 1 to 4 is sent.
  if (old_viable != viable)
    DidChangeValueForKey(kViableKey, Value(old_viable), Value(viable));
  if (old_state != state) {
    DidChangeValueForKey(kStateKey, Value(static_cast<int64_t>(old_state)),
                         Value(static_cast<int64_t>(state)));
  }
}

void TCPConnection::CloseSocket() {
  // Resetting fd_ to -1 makes repeated calls harmless, as when the destructor follows a Finish.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void TCPConnection::Cancel() {
  // The post serializes Finish with Connect and OnWritable on the loop thread; a connection
  // already destroyed by then is skipped.
  loop_->Post([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->on_loop_.AssertOnLoop();
      self->Finish(TCPConnectionState::kCancelled, nullptr);
    }
  });
}

}  // namespace platform
