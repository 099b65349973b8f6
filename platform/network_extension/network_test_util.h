#ifndef PLATFORM_NETWORK_EXTENSION_NETWORK_TEST_UTIL_H_
#define PLATFORM_NETWORK_EXTENSION_NETWORK_TEST_UTIL_H_

// Test helpers: loopback peers for sessions and connections, a recorder of
// observed changes, and a probe that catches a callback run inside the call
// that asked for it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/time/time.h"
#include "platform/foundation/key_value_observing.h"
#include "platform/network_extension/endpoint.h"

namespace platform::testing {

// A UDP socket on 127.0.0.1 whose own thread hands every datagram it receives
// to a handler, until destroyed: the peer end of the tests' UDP sessions.
class LoopbackUdpSocket {
 public:
  // Where a datagram came from, to answer it.
  struct Peer {
    std::vector<char> address;  // the sender's socket address, as received
    uint16_t port() const;
  };
  using Handler = std::function<void(std::string_view bytes, const Peer& from)>;

  // Starts the receiving thread. A `receive_buffer_bytes` above 0 enlarges the
  // kernel's receive buffer, so that bursts are not dropped.
  explicit LoopbackUdpSocket(Handler on_datagram, int receive_buffer_bytes = 0);
  // Ends the thread (a running handler completes first), then closes.
  ~LoopbackUdpSocket();
  LoopbackUdpSocket(const LoopbackUdpSocket&) = delete;
  LoopbackUdpSocket& operator=(const LoopbackUdpSocket&) = delete;

  int port() const { return port_; }
  HostEndpoint endpoint() const {
    return HostEndpoint("127.0.0.1", std::to_string(port_));
  }
  // Sends one datagram; safe from any thread, the handler's included. Failures
  // (no such peer) are ignored, as a lossy network would.
  void SendTo(std::string_view bytes, const Peer& to) const;
  // Sends `bytes` as one segmented message (UDP_SEGMENT): datagrams of
  // `segment_size`, the last possibly shorter, as a peer with segmentation
  // offload does. False when the kernel refused it.
  bool SendSegmentedTo(std::string_view bytes, uint16_t segment_size,
                       const Peer& to) const;

 private:
  void Run();

  const Handler on_datagram_;
  int fd_ = -1;
  int wake_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A UDP socket on 127.0.0.1 that sends every datagram back to where it came
// from, until destroyed.
class UdpEchoServer {
 public:
  UdpEchoServer();
  HostEndpoint endpoint() const { return socket_.endpoint(); }
  // Stops echoing (datagrams are still received and counted); resumes with
  // true.
  void set_echo(bool echo) { echo_ = echo; }
  int received() const { return received_.load(); }
  // Sends one datagram of `bytes` to the last peer seen.
  void SendToLastPeer(const std::string& bytes);
  // The same as one segmented message (see LoopbackUdpSocket).
  bool SendSegmentedToLastPeer(const std::string& bytes, uint16_t segment_size);

 private:
  std::atomic<bool> echo_{true};
  std::atomic<int> received_{0};
  std::mutex peer_mu_;
  LoopbackUdpSocket::Peer peer_;  // the last sender
  // Declared last: its thread ends before the members above go.
  LoopbackUdpSocket socket_;
};

// A listening TCP socket on 127.0.0.1 (the kernel completes handshakes without
// anyone accepting).
class TcpListener {
 public:
  TcpListener();
  ~TcpListener();
  HostEndpoint endpoint() const {
    return HostEndpoint("127.0.0.1", std::to_string(port_));
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
std::string UnusedLoopbackPort();

// Records every change it observes and lets a test wait for one.
class ChangeRecorder final : public KeyValueObserver {
 public:
  struct Change {
    std::string key_path;
    Value new_value;
    std::thread::id thread;
  };
  void ObserveValueForKeyPath(const std::string& key_path, Observable* object,
                              const Value::Dictionary& change,
                              void* context) override;
  // Waits (real time, as a safety net only) until a change of `key_path` to
  // `value` was seen.
  bool Await(const std::string& key_path, const Value& value,
             absl::Duration limit = absl::Seconds(30));
  std::vector<Change> changes() const;
  // Runs inside every change from now on, on the delivering thread.
  void SetOnChange(std::function<void(const Change&)> on_change);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Change> changes_;
  std::function<void(const Change&)> on_change_;
};

// A non-recursive lock that a test holds across a call while the callbacks that
// call causes take it too. A callback run inside the call, on the caller's
// thread, would deadlock on a real lock; the probe counts it instead.
class ReentrancyProbe {
 public:
  // Holds the lock while `call` runs.
  void HoldAcross(const std::function<void()>& call);
  // What each callback does first.
  void Enter();
  int violations() const { return violations_.load(); }
  int entries() const { return entries_.load(); }

 private:
  std::mutex mu_;
  std::atomic<std::thread::id> owner_{};
  std::atomic<int> violations_{0};
  std::atomic<int> entries_{0};
};

}  // namespace platform::testing

#endif  // PLATFORM_NETWORK_EXTENSION_NETWORK_TEST_UTIL_H_
