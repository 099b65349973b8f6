#ifndef IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNNWTCPCONNECTIONMONITOR_H_
#define IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNNWTCPCONNECTIONMONITOR_H_

#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/clock.h"
#include "platform/network_extension/tcp_connection.h"

// Waits for a TCP connection to become viable: the health probe's only
// question about the connection it opens through the tunnel. Lives in a
// std::shared_ptr: the connection's change callback holds it weakly. The wait
// runs on the dispatch clock current at construction.
class ZarnNWTCPConnectionMonitor
    : public std::enable_shared_from_this<ZarnNWTCPConnectionMonitor> {
 public:
  static constexpr absl::Duration kReadyTimeout = absl::Seconds(2);

  // initWithTCPConnection:. Observes the connection's viability; null when
  // there is no connection to observe.
  static std::shared_ptr<ZarnNWTCPConnectionMonitor> initWithTCPConnection(
      std::shared_ptr<platform::TCPConnection> connection);
  // Stops observing; the connection goes with the monitor.
  ~ZarnNWTCPConnectionMonitor();

  // OK as soon as the connection is viable (it stays open); after 2 s without,
  // cancels it and returns DeadlineExceeded "Timeout waiting for
  // NWTCPConnection to become ready.".
  absl::Status waitForReady();

  explicit ZarnNWTCPConnectionMonitor(
      std::shared_ptr<platform::TCPConnection> connection);

 private:
  void observeConnection();
  void observeViableChangedTo(bool viable);

  const std::shared_ptr<platform::TCPConnection> connection_;
  platform::Clock& clock_;
  base::Mutex viableMutex_;
  base::CondVar viableCondition_;
  bool viable_ ABSL_GUARDED_BY(viableMutex_) = false;
};

#endif  // IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNNWTCPCONNECTIONMONITOR_H_
