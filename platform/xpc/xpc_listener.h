#ifndef PLATFORM_XPC_XPC_LISTENER_H_
#define PLATFORM_XPC_XPC_LISTENER_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <thread>

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"
#include "platform/foundation/error.h"
#include "platform/xpc/xpc_connection.h"

namespace platform {

// Decides about each process that connects to a listener.
class XPCListenerDelegate {
 public:
  virtual ~XPCListenerDelegate() = default;
  // On the listener's own thread, for each new connection, before anything
  // is read from it: configure and resume `connection` (now or later) and
  // answer true to keep it; answer false to refuse it, which closes it.
  virtual bool shouldAcceptNewConnection(
      const std::shared_ptr<XPCConnection>& connection) = 0;
};

// The user whose requests the services of this process serve: the process's
// effective user, unless the system that runs the process names another (the
// user whose app asked for the tunnel). Thread-safe.
uid_t XPCServicesOwner();
void SetXPCServicesOwner(uid_t owner);

// A service that other processes connect to by name: a Unix stream socket at
// XPCServiceSocketPath(name).
//
// Only the services' owner (XPCServicesOwner) and root get in: the socket
// file belongs to the owner and is open to it alone (0600), its folder may be
// written by nobody but its owner (the listening user or root), and a peer of
// any other user that reaches the socket anyway is closed as it connects,
// before anything is read and before the delegate hears of it. Every other
// connection is offered to the delegate with the peer's credentials, taken at
// accept; without a delegate, or when the delegate is gone, connections are
// refused.
//
// A resumed listener keeps serving until it is invalidated or the process
// ends, whether or not anyone still holds it, as the platform's listeners do:
// dropping it does not stop it. The socket file is removed when it is
// invalidated (unless another listener has taken the name since).
class XPCListener : public std::enable_shared_from_this<XPCListener> {
 public:
  // initWithMachServiceName:
  static std::shared_ptr<XPCListener> Create(std::string service_name);
  ~XPCListener();
  XPCListener(const XPCListener&) = delete;
  XPCListener& operator=(const XPCListener&) = delete;

  // Held weakly.
  void setDelegate(std::weak_ptr<XPCListenerDelegate> delegate);

  // Starts listening; later calls do nothing. Fails when the name is not
  // usable, when another live listener holds it, when its folder is open to
  // other users, or when the socket cannot be made (a socket file left
  // behind by an ended listener is replaced).
  ErrorPtr resume();
  // Stops listening for good; later calls do nothing.
  void invalidate();
  bool is_listening() const;

  const std::string& serviceName() const { return service_name_; }

 private:
  explicit XPCListener(std::string service_name);
  // The accepting thread; holds the listener until it is invalidated.
  static void Run(std::shared_ptr<XPCListener> self);
  ErrorPtr ListenLocked(const std::string& path)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const std::string service_name_;
  // Set by resume before the accepting thread starts, and fixed from then on:
  // that thread reads them without the lock.
  int listen_fd_ = -1;
  int wake_fd_ = -1;

  mutable base::Mutex mu_;
  std::string path_ ABSL_GUARDED_BY(mu_);
  dev_t device_ ABSL_GUARDED_BY(mu_) = 0;
  ino_t inode_ ABSL_GUARDED_BY(mu_) = 0;
  std::thread thread_ ABSL_GUARDED_BY(mu_);
  bool resumed_ ABSL_GUARDED_BY(mu_) = false;
  bool stop_ ABSL_GUARDED_BY(mu_) = false;
  std::weak_ptr<XPCListenerDelegate> delegate_ ABSL_GUARDED_BY(mu_);
};

}  // namespace platform

#endif  // PLATFORM_XPC_XPC_LISTENER_H_
