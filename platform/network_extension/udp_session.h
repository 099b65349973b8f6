#ifndef PLATFORM_NETWORK_EXTENSION_UDP_SESSION_H_
#define PLATFORM_NETWORK_EXTENSION_UDP_SESSION_H_

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/functional/any_invocable.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "base/synchronization/mutex.h"
#include "platform/foundation/data.h"
#include "platform/foundation/error.h"
#include "platform/foundation/key_value_observing.h"
#include "platform/network_extension/endpoint.h"
#include "platform/network_extension/loop_checker.h"
#include "platform/network_extension/poll_loop.h"

namespace platform {

// The states of a UDP session, numbered as the platform numbers them.
enum class UDPSessionState : int64_t {
  kInvalid = 0,
  kWaiting = 1,
  kPreparing = 2,
  kReady = 3,
  kFailed = 4,
  kCancelled = 5,
};
absl::string_view UDPSessionStateName(UDPSessionState state);

// A failure hook for the kernel's UDP offloads (segmentation on send, receive
// coalescing): kOption refuses their socket options, as a kernel without them
// does; kSend accepts the options but fails every segmented send with EIO, as a
// device that cannot segment does.
enum class UDPSessionOffloadRefusal { kNone, kOption, kSend };

enum class UDPSessionReadyBehavior {
  kImmediate,  // becomes ready as soon as its socket is connected
  kHold,       // stays in `hold_state` until ReleaseReady()
  kDeny,       // fails instead of becoming ready
};

struct UDPSessionOptions {
  // Received datagrams longer than this are dropped and counted.
  size_t max_datagram_size = 2048;
  // Failure hooks: when the session becomes ready, and the state a held session
  // waits in (kPreparing or kWaiting).
  UDPSessionReadyBehavior ready = UDPSessionReadyBehavior::kImmediate;
  UDPSessionState hold_state = UDPSessionState::kPreparing;
  UDPSessionOffloadRefusal refuse_offload = UDPSessionOffloadRefusal::kNone;
};

// A UDP "session" to one remote endpoint over a real, connected UDP socket.
//
// It starts preparing and becomes ready (or failed) shortly after it is made; a
// ready session reads with recvmmsg(2) and writes with sendmmsg(2). Where the
// kernel offers them, it hands runs of equal-size datagrams to the kernel as
// one segmented message (UDP_SEGMENT) and takes coalesced ones from it
// (UDP_GRO), which it splits back into datagrams: what goes on the wire and
// what the read handler sees are the same datagrams either way. Where the
// kernel refuses an offload, the session goes on without it. Every callback
// (state and better-path changes to observers, read handler calls, write
// completions) comes from the session's own thread, never from inside the call
// that caused it, so callers may hold their own non-recursive locks across any
// call here; except that a write asked on the thread of another network object
// (a TUN flow's read completion, say) completes on that object's thread, again
// later, where the writer's next step would run anyway. Observable key paths:
// kStateKey (an integer value) and kHasBetterPathKey (a Boolean).
//
// Received datagrams are views into a receive buffer shared by their batch: no
// allocation or copy per datagram. Keep a Data to keep its bytes; the buffer is
// reused once no datagram of it is kept any more.
//
// Releasing the last reference waits for a callback that is running on the
// session's thread at that moment (so that none runs afterwards): do not
// release it while holding a lock that such a callback takes. Releasing it
// inside a callback is fine.
//
// The "failure hooks" below make happen, on demand, each failure that users of
// the session must handle.
class UDPSession final : public Observable,
                         public std::enable_shared_from_this<UDPSession> {
 public:
  static constexpr absl::string_view kStateKey = "state";
  static constexpr absl::string_view kHasBetterPathKey = "hasBetterPath";
  // recvmmsg(2) takes at most this many messages per call.
  static constexpr size_t kMaxDatagramsPerRead = 1024;

  using ReadyBehavior = UDPSessionReadyBehavior;
  using Options = UDPSessionOptions;

  // Called with a batch of at most the requested number of datagrams and no
  // error, or with no datagrams and the error that ended reading. The span is
  // valid during the call only; the Data values may be kept.
  using ReadHandler = std::function<void(absl::Span<const Data> datagrams,
                                         const ErrorPtr& error)>;
  // Called once with null when the datagrams were handed to the network, or
  // with the error.
  using WriteCompletion = absl::AnyInvocable<void(ErrorPtr error)>;

  static std::shared_ptr<UDPSession> Create(
      HostEndpoint remote, std::optional<HostEndpoint> local = std::nullopt,
      Options options = Options());
  // A new session to the same endpoint, for when the current one reports a
  // better path. It becomes ready on its own (the old session's ready hook is
  // not inherited); the old session is left as it is.
  static std::shared_ptr<UDPSession> CreateUpgradedSession(
      const std::shared_ptr<UDPSession>& session);
  ~UDPSession() override;

  UDPSessionState state() const;
  // The state of a possibly missing session: a null session is kInvalid.
  static UDPSessionState StateOf(const std::shared_ptr<UDPSession>& session) {
    return session != nullptr ? session->state() : UDPSessionState::kInvalid;
  }
  bool has_better_path() const;
  const HostEndpoint& endpoint() const { return remote_; }
  // Why the session failed, or null.
  ErrorPtr error() const;

  // Installs the persistent read handler, replacing an earlier one; datagrams
  // arrive once the session is ready, at most `max_datagrams` (1 to
  // kMaxDatagramsPerRead) per call.
  void SetReadHandler(ReadHandler handler, size_t max_datagrams);

  // Sends the datagrams, in order, before returning (their bytes are copied by
  // the kernel, so they may go away right after), then reports through
  // `completion` from the session's thread (or, asked on another network
  // object's thread, from that one). A datagram the network refuses is
  // skipped and makes the completion carry the error; a session that is not
  // ready sends nothing and completes with kNetworkExtensionErrorNotReady.
  void WriteMultipleDatagrams(absl::Span<const Data> datagrams,
                              WriteCompletion completion);

  // Ends the session: it turns cancelled (from its own thread, soon after) and
  // delivers nothing more.
  void Cancel();

  uint64_t datagrams_sent() const {
    return sent_.load(std::memory_order_relaxed);
  }
  uint64_t datagrams_received() const {
    return received_.load(std::memory_order_relaxed);
  }
  uint64_t datagrams_dropped() const {
    return dropped_.load(std::memory_order_relaxed);
  }
  // Whether sends are segmented by the kernel and reads take coalesced
  // datagrams; both turn off for good where the kernel refuses them.
  bool segmentation_offload() const {
    return segmentation_offload_.load(std::memory_order_relaxed);
  }
  bool receive_offload() const {
    return receive_offload_.load(std::memory_order_relaxed);
  }

  absl::string_view class_name() const override { return "UDPSession"; }
  // "<UDPSession: 0x...; endpoint=127.0.0.1:4500; state=ready>"
  std::string description() const override;

  // Failure hooks.
  // A held session goes on to connect and become ready.
  void ReleaseReady();
  // The session fails: it turns failed, then the read handler gets `error`.
  void InjectFailure(ErrorPtr error);
  // The read handler gets `error` once; the state does not change.
  void InjectReadError(ErrorPtr error);
  // Write completions are kept back from now on, until released (possibly
  // never).
  void HoldWriteCompletions();
  void ReleaseWriteCompletions();
  // Writes complete with `error` without sending anything, until called with
  // null.
  void FailWrites(ErrorPtr error);
  // The platform found a better path: hasBetterPath turns true.
  void SignalBetterPath();

  UDPSession(HostEndpoint remote, std::optional<HostEndpoint> local,
             Options options);

 private:
  struct ReceiveBuffer;

  std::weak_ptr<UDPSession> weak() { return weak_from_this(); }
  void Open();
  void SetState(UDPSessionState state);
  void Fail(ErrorPtr error);
  void DeliverReadError(const ErrorPtr& error);
  void UpdateReadWatch();
  void OnReadable() ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_loop_);
  // Hands the datagrams of one receive buffer message to the read handler, in
  // calls of at most `max_datagrams`; false once the handler must not be
  // called any more.
  bool DeliverSegments(const std::shared_ptr<ReadHandler>& handler,
                       size_t max_datagrams, const uint8_t* bytes, size_t size,
                       size_t segment_size)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_loop_);
  void FlushBatch(const std::shared_ptr<ReadHandler>& handler)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_loop_);
  // Whether the rest of a coalesced read still goes to `handler`: it may have
  // cancelled the session or replaced itself while it ran.
  bool StillReading(const std::shared_ptr<ReadHandler>& handler);
  void EnableOffloads(int fd);
  ErrorPtr SendAll(int fd, absl::Span<const Data> datagrams);
  // The segmented send of one sendmmsg(2) call; -1 with errno set as the
  // kernel, or the refusal hook, gives it.
  int SendMessages(int fd, mmsghdr* headers, unsigned count, bool segmented);
  void Complete(WriteCompletion completion, ErrorPtr error);

  const HostEndpoint remote_;
  const std::optional<HostEndpoint> local_;
  const Options options_;
  std::unique_ptr<PollLoop> loop_;
  const LoopChecker on_loop_{*loop_};

  mutable base::Mutex mu_;
  UDPSessionState state_ ABSL_GUARDED_BY(mu_) = UDPSessionState::kPreparing;
  bool has_better_path_ ABSL_GUARDED_BY(mu_) = false;
  bool cancel_requested_ ABSL_GUARDED_BY(mu_) = false;
  bool ready_released_ ABSL_GUARDED_BY(mu_) = false;
  bool opened_ ABSL_GUARDED_BY(mu_) = false;
  int fd_ ABSL_GUARDED_BY(mu_) = -1;
  ErrorPtr error_ ABSL_GUARDED_BY(mu_);
  std::shared_ptr<ReadHandler> read_handler_ ABSL_GUARDED_BY(mu_);
  size_t max_datagrams_ ABSL_GUARDED_BY(mu_) = 1;
  bool hold_completions_ ABSL_GUARDED_BY(mu_) = false;
  std::vector<std::pair<WriteCompletion, ErrorPtr>> held_completions_
      ABSL_GUARDED_BY(mu_);
  ErrorPtr write_failure_ ABSL_GUARDED_BY(mu_);

  std::shared_ptr<ReceiveBuffer> receive_buffer_ ABSL_GUARDED_BY(on_loop_);
  std::vector<Data> batch_ ABSL_GUARDED_BY(on_loop_);

  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<bool> segmentation_offload_{false};
  std::atomic<bool> receive_offload_{false};
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_UDP_SESSION_H_
