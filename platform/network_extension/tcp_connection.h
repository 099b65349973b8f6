#ifndef PLATFORM_NETWORK_EXTENSION_TCP_CONNECTION_H_
#define PLATFORM_NETWORK_EXTENSION_TCP_CONNECTION_H_

#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "base/synchronization/mutex.h"
#include "platform/foundation/error.h"
#include "platform/foundation/key_value_observing.h"
#include "platform/network_extension/endpoint.h"
#include "platform/network_extension/loop_checker.h"
#include "platform/network_extension/poll_loop.h"

namespace platform {

// The states of a TCP connection, numbered as the platform numbers them.
enum class TCPConnectionState : int64_t {
  kInvalid = 0,
  kConnecting = 1,
  kWaiting = 2,
  kConnected = 3,
  kDisconnected = 4,
  kCancelled = 5,
};
absl::string_view TCPConnectionStateName(TCPConnectionState state);

struct TCPConnectionOptions {
  // Failure hooks: the connection never gets anywhere (it stays connecting, not
  // viable), or it fails at once with the given error.
  bool never_viable = false;
  ErrorPtr fail_with;
  // When set, the socket is bound to this network interface (SO_BINDTODEVICE),
  // as a connection through a tunnel is bound to the tunnel's interface.
  std::string bind_to_device;
};

// A TCP connection over a real socket. It starts connecting when made and
// becomes viable once the handshake completed; state and viability change on
// the connection's own thread and are observable (kStateKey, an integer, and
// kViableKey, a Boolean). It carries no data here: its users only need to know
// whether it could be made.
class TCPConnection final : public Observable,
                            public std::enable_shared_from_this<TCPConnection> {
 public:
  static constexpr absl::string_view kStateKey = "state";
  static constexpr absl::string_view kViableKey = "viable";

  using Options = TCPConnectionOptions;

  static std::shared_ptr<TCPConnection> Create(HostEndpoint remote,
                                               Options options = Options());
  ~TCPConnection() override;

  TCPConnectionState state() const;
  bool viable() const;
  const HostEndpoint& endpoint() const { return remote_; }
  // Why it disconnected, or null.
  ErrorPtr error() const;

  // Ends the connection: it closes and turns cancelled, soon after, from its
  // own thread.
  void Cancel();

  absl::string_view class_name() const override { return "TCPConnection"; }
  // "<TCPConnection: 0x...; endpoint=127.0.0.1:80; state=connected>"
  std::string description() const override;

  TCPConnection(HostEndpoint remote, Options options);

 private:
  void Connect() ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_loop_);
  void OnWritable() ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_loop_);
  void Finish(TCPConnectionState state, ErrorPtr error)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_loop_);
  void Update(TCPConnectionState state, bool viable);
  void CloseSocket() ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_loop_);

  const HostEndpoint remote_;
  const Options options_;
  std::unique_ptr<PollLoop> loop_;
  const LoopChecker on_loop_{*loop_};

  mutable base::Mutex mu_;
  TCPConnectionState state_ ABSL_GUARDED_BY(mu_) =
      TCPConnectionState::kConnecting;
  bool viable_ ABSL_GUARDED_BY(mu_) = false;
  ErrorPtr error_ ABSL_GUARDED_BY(mu_);
  // The destructor closes it too, once the loop is gone.
  int fd_ ABSL_GUARDED_BY(on_loop_) = -1;
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_TCP_CONNECTION_H_
