#ifndef PLATFORM_XPC_XPC_CONNECTION_H_
#define PLATFORM_XPC_XPC_CONNECTION_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/functional/any_invocable.h"
#include "absl/strings/string_view.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/error.h"
#include "platform/xpc/xpc_frame.h"
#include "platform/xpc/xpc_interface.h"
#include "platform/xpc/xpc_value.h"

namespace platform {

// Errors of connections, with the platform's codes.
inline constexpr absl::string_view kXPCErrorDomain = "platform.xpc";
// The peer went away (its process ended or closed the connection).
inline constexpr int64_t kXPCConnectionInterrupted = 4097;
// The connection was invalidated, or could not be made.
inline constexpr int64_t kXPCConnectionInvalid = 4099;
// A message or reply that the interfaces do not declare was to be sent.
inline constexpr int64_t kXPCConnectionReplyInvalid = 4101;

// The object a connection exports: it receives the messages of the exported
// interface, checked against it, one at a time on the connection's queue.
class XPCExportedObject {
 public:
  // Answers a method that has a reply block. Call it at most once, from any
  // thread; replies that do not fit the declared reply are dropped.
  using Reply = absl::AnyInvocable<void(std::vector<XPCValue>)>;
  virtual ~XPCExportedObject() = default;
  // `reply` is null for a method without a reply block.
  virtual void HandleMessage(const XPCMessage& message, Reply reply) = 0;
};

class XPCRemoteObjectProxy;

// One end of a connection between two processes over a Unix stream socket
// (see xpc_frame.h for the wire form): made by a listener for a process that
// connected to it, or by a process that connects to a service by name
// (CreateWithServiceName). Configure it, then resume it; nothing is read
// before.
//
// Messages of the exported interface reach the exported object, and replies
// reach their handlers, on the connection's own serial queue; so do the
// invalidation handler and the proxies' error handlers. None runs inside the
// call that caused it.
//
// A connection ends for good, and its invalidation handler runs once, when it
// is invalidated, when the peer closes it or its process ends, or when the
// peer breaks the protocol: a frame over the size cap, a frame cut short, an
// unknown frame type, or a message or reply that the interfaces do not
// declare. Replies still awaited then reach their error handlers. Only that
// connection is affected. This stand-in never interrupts a connection (it
// cannot be re-established behind its user's back), so the interruption
// handler is kept but not called.
//
// A resumed connection keeps itself alive until it ends, as the platform's
// does; its handlers and exported object are released then.
class XPCConnection : public std::enable_shared_from_this<XPCConnection> {
 public:
  using Handler = std::function<void()>;
  using ErrorHandler = std::function<void(ErrorPtr)>;
  using ReplyHandler = absl::AnyInvocable<void(std::vector<XPCValue>)>;

  // A connection to the service listening under `service_name`
  // (XPCServiceSocketPath); it connects on resume. A service that cannot be
  // reached ends the connection at once.
  static std::shared_ptr<XPCConnection> CreateWithServiceName(
      std::string service_name);
  ~XPCConnection();
  XPCConnection(const XPCConnection&) = delete;
  XPCConnection& operator=(const XPCConnection&) = delete;

  void setExportedInterface(std::shared_ptr<const XPCInterface> interface);
  // Held strongly until the connection ends.
  void setExportedObject(std::shared_ptr<XPCExportedObject> object);
  void setRemoteObjectInterface(std::shared_ptr<const XPCInterface> interface);
  std::shared_ptr<const XPCInterface> remoteObjectInterface() const;
  // Null removes the handler.
  void setInvalidationHandler(Handler handler);
  void setInterruptionHandler(Handler handler);

  // Starts the connection; later calls do nothing.
  void resume();
  // Ends the connection (its invalidation handler runs); later calls do
  // nothing.
  void invalidate();
  bool is_valid() const;

  // A proxy for the peer's exported object. `handler` receives the error of
  // every message sent through it that cannot be delivered, or whose reply
  // cannot come.
  std::shared_ptr<XPCRemoteObjectProxy> remoteObjectProxyWithErrorHandler(
      ErrorHandler handler);

  // The peer's process, user and group as the socket reported them when the
  // connection was made (SO_PEERCRED); 0 before then.
  pid_t processIdentifier() const;
  uid_t effectiveUserIdentifier() const;
  gid_t effectiveGroupIdentifier() const;
  // Whether the process that was the peer when the connection was made is
  // still running: it is pinned then, so a process that later reuses its id
  // does not count.
  bool PeerProcessIsRunning() const;
  const std::string& serviceName() const { return service_name_; }

  // What a proxy does: queues `message` for the peer, expecting a reply when
  // `reply` is given.
  void SendMessage(XPCMessage message, ReplyHandler reply,
                   ErrorHandler error_handler);

 private:
  friend class XPCListener;
  enum class State { kSuspended, kRunning, kEnded };
  struct PendingReply {
    ReplyHandler reply;
    ErrorHandler error_handler;
    std::vector<XPCInterface::Parameter> parameters;
  };

  XPCConnection(std::string service_name, int fd);
  // For an accepted socket: takes the peer's credentials and pins its process.
  static std::shared_ptr<XPCConnection> CreateAccepted(std::string service_name,
                                                       int fd);
  void TakePeerCredentials();
  void Connect();
  static void Run(std::shared_ptr<XPCConnection> self);
  // Handles one frame from the peer; false when it breaks the protocol.
  bool HandleFrame(XPCFrame frame);
  // Writes what is queued; false when the socket failed.
  bool Flush();
  void Wake();
  // Ends the connection once: `code` goes to the replies still awaited.
  void End(int64_t code);
  void PostError(const ErrorHandler& handler, int64_t code,
                 absl::string_view description);

  const std::string service_name_;
  const std::shared_ptr<SerialQueue> queue_;
  int wake_fd_ = -1;

  mutable base::Mutex mu_;
  State state_ ABSL_GUARDED_BY(mu_) = State::kSuspended;
  bool stop_requested_ ABSL_GUARDED_BY(mu_) = false;
  int fd_ ABSL_GUARDED_BY(mu_) = -1;
  int pidfd_ ABSL_GUARDED_BY(mu_) = -1;
  pid_t peer_pid_ ABSL_GUARDED_BY(mu_) = 0;
  uid_t peer_uid_ ABSL_GUARDED_BY(mu_) = 0;
  gid_t peer_gid_ ABSL_GUARDED_BY(mu_) = 0;
  std::shared_ptr<const XPCInterface> exported_interface_ ABSL_GUARDED_BY(mu_);
  std::shared_ptr<XPCExportedObject> exported_object_ ABSL_GUARDED_BY(mu_);
  std::shared_ptr<const XPCInterface> remote_interface_ ABSL_GUARDED_BY(mu_);
  Handler invalidation_handler_ ABSL_GUARDED_BY(mu_);
  Handler interruption_handler_ ABSL_GUARDED_BY(mu_);
  std::string outgoing_ ABSL_GUARDED_BY(mu_);
  uint64_t last_call_ ABSL_GUARDED_BY(mu_) = 0;
  std::map<uint64_t, PendingReply> pending_ ABSL_GUARDED_BY(mu_);
};

// What remoteObjectProxyWithErrorHandler gives: messages for the peer's
// exported object. Keeps its connection alive.
class XPCRemoteObjectProxy {
 public:
  XPCRemoteObjectProxy(std::shared_ptr<XPCConnection> connection,
                       XPCConnection::ErrorHandler error_handler)
      : connection_(std::move(connection)),
        error_handler_(std::move(error_handler)) {}

  // Whether the connection's remote interface is the protocol `name`.
  bool ConformsToProtocol(absl::string_view name) const;
  // Sends `message`; with `reply`, the method must have a reply block.
  void Send(XPCMessage message, XPCConnection::ReplyHandler reply = nullptr);

 private:
  const std::shared_ptr<XPCConnection> connection_;
  const XPCConnection::ErrorHandler error_handler_;
};

// Where the socket of the service `service_name` lies: under
// "/run/vantor/xpc/" of the system root (platform/system). Fails for a name
// that is empty, ".", "..", holds "/" or a NUL, or gives a path too long for
// a socket address.
absl::StatusOr<std::string> XPCServiceSocketPath(
    absl::string_view service_name);

}  // namespace platform

#endif  // PLATFORM_XPC_XPC_CONNECTION_H_
