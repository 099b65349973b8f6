#ifndef PLATFORM_XPC_XPC_LISTENER_H_
#define PLATFORM_XPC_XPC_LISTENER_H_

#include <memory>
#include <string>
#include <thread>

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

// A service that other processes connect to by name: a Unix stream socket at
// XPCServiceSocketPath(name). Every connection is offered to the delegate
// with the peer's credentials, taken at accept; without a delegate, or when
// the delegate is gone, connections are refused.
//
// Listening stops when the listener is invalidated or destroyed; the socket
// file is removed then (unless another listener has taken the name since).
class XPCListener {
 public:
  // initWithMachServiceName:
  explicit XPCListener(std::string service_name);
  ~XPCListener();
  XPCListener(const XPCListener&) = delete;
  XPCListener& operator=(const XPCListener&) = delete;

  // Held weakly.
  void setDelegate(std::weak_ptr<XPCListenerDelegate> delegate);

  // Starts listening; later calls do nothing. Fails when the name is not
  // usable, when another live listener holds it, or when the socket cannot be
  // made (a socket file left behind by an ended listener is replaced).
  ErrorPtr resume();
  void invalidate();

  const std::string& serviceName() const { return service_name_; }

 private:
  struct Core;
  static void Run(std::shared_ptr<Core> core);

  const std::string service_name_;
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace platform

#endif  // PLATFORM_XPC_XPC_LISTENER_H_
