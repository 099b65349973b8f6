#ifndef IPHONE_SHARED_SUBSCRIPTIONS_IPCPACKETTUNNELPROVIDER_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_IPCPACKETTUNNELPROVIDER_H_

#include <functional>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnIPCProtocols.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/security/code_signing/code_signing.h"
#include "platform/xpc/xpc_connection.h"
#include "platform/xpc/xpc_listener.h"

// The extension's end of its one channel to the containing app: listens on
// the mach service, admits only the containing app (by code signature; the
// listener itself lets in only the tunnel's user and root), exports the
// provider's channel on the connection, and sends the app the status records,
// log lines and the will-stop call. Its state lives on the serial queue
// "com.vantor.zarn.ipc.provider"; every operation but admission and the
// delegate only schedules work there.
//
// Only the end of the current connection (the one admitted last) counts as
// the app going away; an earlier connection that ends changes nothing. When
// it goes away the listener is dropped but not invalidated, so it goes on
// admitting: a relaunched app reaches the running tunnel through it, with the
// provider's channel exported to it as before.
class IPCPacketTunnelProvider final
    : public platform::XPCListenerDelegate,
      public std::enable_shared_from_this<IPCPacketTunnelProvider> {
 public:
  static constexpr absl::string_view kQueueLabel =
      "com.vantor.zarn.ipc.provider";
  // The containing app's signing identifier, which admission requires.
  static constexpr absl::string_view kDefaultAppIdentifier =
      "com.vantor.lumora";

  struct Settings {
    std::string app_identifier = std::string(kDefaultAppIdentifier);
    // The signatures admission reads (the installed registry by default).
    std::string signing_registry_path = platform::kSigningRegistryPath;
    // Replaces the signature check of admission when set: tests whose peer is
    // the test program itself, which is slow to hash, admit it by its pid.
    std::function<bool(const platform::XPCConnection&)> admits_peer;
  };

  // The one process-wide instance, with the default settings and the
  // installed signing registry below the system root.
  static const std::shared_ptr<IPCPacketTunnelProvider>& sharedInstance();
  // A separate instance (tests).
  static std::shared_ptr<IPCPacketTunnelProvider> Create(Settings settings);
  ~IPCPacketTunnelProvider() override;
  IPCPacketTunnelProvider(const IPCPacketTunnelProvider&) = delete;
  IPCPacketTunnelProvider& operator=(const IPCPacketTunnelProvider&) = delete;

  // Held strongly, under a lock of its own.
  void setDelegate(
      std::shared_ptr<SUBSZarnIPCPacketTunnelProviderDelegate> delegate);
  std::shared_ptr<SUBSZarnIPCPacketTunnelProviderDelegate> delegate() const;

  // start:channel:completionHandler: `completion` runs once, on the queue:
  // with no error for the first connection admitted after this start, or
  // with the listener's error when it cannot listen.
  using ListenCompletion = std::function<void(platform::ErrorPtr error)>;
  void start(std::string machServiceName,
             std::weak_ptr<SUBSZarnIPCClientChannel> channel,
             ListenCompletion completion);
  void statusDidChange(std::string data);
  void toggleStatusDidChange(std::string data);
  void didGetNewLog(std::string line);
  // Tells the app that the provider will stop and drops its connection; the
  // listener stays.
  void stop();

  // listener:shouldAcceptNewConnection:, on the listener's thread.
  bool shouldAcceptNewConnection(
      const std::shared_ptr<platform::XPCConnection>& connection) override;

  // Waits until the work scheduled so far has run (tests).
  void Flush();
  // Whether a listener / a current connection exists, read on the queue.
  bool HasListener();
  bool HasConnection();

 private:
  explicit IPCPacketTunnelProvider(Settings settings);
  // Checks the peer's signature against the containing app's requirement.
  bool IsContainingApp(const platform::XPCConnection& connection) const;
  void OnConnectionEnded(const char* which,
                         std::weak_ptr<platform::XPCConnection> ended);
  // On the queue. The disconnect steps, when `ended` is the current
  // connection.
  void Disconnect(const std::weak_ptr<platform::XPCConnection>& ended)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(onQueue_);
  // On the queue. The app's proxy, or null after logging why.
  std::shared_ptr<platform::XPCRemoteObjectProxy> ConnectedChannel()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(onQueue_);

  const Settings settings_;
  const std::shared_ptr<platform::SerialQueue> queue_;
  const platform::QueueChecker onQueue_;

  // Only touched on queue_.
  std::shared_ptr<platform::XPCListener> listener_ ABSL_GUARDED_BY(onQueue_);
  // The listener made last, dropped or not: it ends with this object.
  std::weak_ptr<platform::XPCListener> lastListener_ ABSL_GUARDED_BY(onQueue_);
  std::shared_ptr<platform::XPCConnection> currentConnection_
      ABSL_GUARDED_BY(onQueue_);
  // The connection that became current last, also once it was cleared.
  std::weak_ptr<platform::XPCConnection> lastAdmitted_
      ABSL_GUARDED_BY(onQueue_);
  std::weak_ptr<SUBSZarnIPCClientChannel> channel_ ABSL_GUARDED_BY(onQueue_);
  ListenCompletion listenCompletion_ ABSL_GUARDED_BY(onQueue_);

  mutable absl::Mutex delegate_mu_;
  std::shared_ptr<SUBSZarnIPCPacketTunnelProviderDelegate> delegate_
      ABSL_GUARDED_BY(delegate_mu_);
};

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_IPCPACKETTUNNELPROVIDER_H_
