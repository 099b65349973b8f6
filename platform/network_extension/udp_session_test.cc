/*
 * Tests UDPSession against a local UDP echo server, over real sockets. The fixture makes each
 * session with a ChangeRecorder observing its state and better-path keys, so tests can wait for a
 * reported value and check which thread reported it. Inbox collects read-handler calls and
 * WriteResult collects one write completion. Each keeps its data under its own lock, so the test
 * thread can wait while the session's thread fills it. The failure hooks drive the error paths:
 * held or denied readiness, injected failures and read errors, held or failed writes. A
 * parameterized suite runs the offload tests once per refusal mode.
 */
#include "platform/network_extension/udp_session.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/dispatch/semaphore.h"
#include "platform/network_extension/network_extension_error.h"
#include "platform/network_extension/network_test_util.h"

namespace platform {
namespace {

using testing::ChangeRecorder;
using testing::UdpEchoServer;

// Bounds every wait in this file, including Inbox, WriteResult, recorder and semaphore waits, so a
// callback that never comes fails the test instead of stalling it.
constexpr absl::Duration kLimit =
    absl::Seconds(30);  // a safety net against hangs, never a timing assertion

// Observers get the state as an integer Value, so expected states go through the same conversion
// before they are compared with recorded changes; kReady, for example, becomes Value(3).
Value StateValue(UDPSessionState state) {
  return Value(static_cast<int64_t>(state));
}

// Collects what a read handler receives.
class Inbox {
 public:
  // The handler captures this, so it writes into this Inbox. Each call records its batch size and
  // copies every datagram's bytes into a std::string, so nothing here keeps a receive buffer in
  // use. It also records a non-null error and wakes every waiter.
  UDPSession::ReadHandler Handler() {
    return [this](absl::Span<const Data> datagrams, const ErrorPtr& error) {
      std::lock_guard<std::mutex> lock(mu_);
      call_sizes_.push_back(datagrams.size());
      for (const Data& d : datagrams) datagrams_.emplace_back(d.view());
      if (error != nullptr) errors_.push_back(error);
      cv_.notify_all();
    };
  }
  // Counts are cumulative over all calls, so waiting for 10 after 4 have arrived waits for 6 more.
  // It returns false only when kLimit passes first.
  bool AwaitDatagrams(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, absl::ToChronoNanoseconds(kLimit),
                        [&] { return datagrams_.size() >= count; });
  }
  bool AwaitErrors(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, absl::ToChronoNanoseconds(kLimit),
                        [&] { return errors_.size() >= count; });
  }
  // Returns a copy taken under the lock, so callers can compare it while handler calls go on.
  std::vector<std::string> datagrams() {
    std::lock_guard<std::mutex> lock(mu_);
    return datagrams_;
  }
  std::vector<size_t> call_sizes() {
    std::lock_guard<std::mutex> lock(mu_);
    return call_sizes_;
  }
  std::vector<ErrorPtr> errors() {
    std::lock_guard<std::mutex> lock(mu_);
    return errors_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> datagrams_;
  std::vector<size_t> call_sizes_;
  std::vector<ErrorPtr> errors_;
};

// The error a write completion reported, once it arrived.
// What a write completion reported. The completion may come after this object
// is gone (a test that does not wait for it), so what it writes to is shared.
class WriteResult {
 public:
  // The lambda holds its own reference to State, so a completion that runs after this WriteResult
  // is destroyed still writes to live memory. The error and the called flag are set together under
  // the lock, and Signal follows once the lock is released.
  UDPSession::WriteCompletion Completion() {
    return [state = state_](ErrorPtr e) {
      {
        std::lock_guard<std::mutex> lock(state->mu);
        state->error = std::move(e);
        state->called = true;
      }
      state->done.Signal();
    };
  }
  // False if no completion came within kLimit.
  bool Wait() { return state_->done.Wait(kLimit); }
  // Lets a test check, without waiting, that a completion has not arrived yet.
  bool Called() {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->called;
  }
  ErrorPtr error() {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->error;
  }

 private:
  struct State {
    Semaphore done;
    std::mutex mu;
    ErrorPtr error;
    bool called = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Numbered payloads, so order and content can be checked on the echo: Datagrams(3, "x") gives
// "x0", "x1", "x2".
std::vector<Data> Datagrams(int count, const std::string& prefix) {
  std::vector<Data> out;
  for (int i = 0; i < count; ++i)
    out.push_back(Data::Copy(prefix + std::to_string(i)));
  return out;
}

// Each test gets its own echo server and recorder. Only sessions made through MakeSession report
// to recorder_; a session made directly needs its own observer.
class UDPSessionTest : public ::testing::Test {
 protected:
  std::shared_ptr<UDPSession> MakeSession(
      UDPSessionOptions options = UDPSessionOptions()) {
    auto session = UDPSession::Create(echo_.endpoint(), std::nullopt, options);
    session->AddObserver(recorder_, UDPSession::kStateKey,
                         kKeyValueObservingOptionNew, nullptr);
    session->AddObserver(recorder_, UDPSession::kHasBetterPathKey,
                         kKeyValueObservingOptionNew, nullptr);
    return session;
  }
  // The session may have reached `state` before the recorder was registered;
  // reading the state after registering misses nothing.
  bool AwaitState(const std::shared_ptr<UDPSession>& session,
                  UDPSessionState state) {
    // The || short-circuits: a session already in `state` returns true at once, and only otherwise
    // does the recorder wait up to kLimit for that value.
    return session->state() == state ||
           recorder_->Await("state", StateValue(state), kLimit);
  }
  // For tests that cannot go on without readiness; being void lets it use ASSERT_TRUE.
  void AwaitReady(const std::shared_ptr<UDPSession>& session) {
    ASSERT_TRUE(AwaitState(session, UDPSessionState::kReady));
  }

  UdpEchoServer echo_;
  std::shared_ptr<ChangeRecorder> recorder_ =
      std::make_shared<ChangeRecorder>();
};

TEST_F(UDPSessionTest, GoesFromPreparingToReadyOnItsOwnThreadAndEchoesABatch) {
  // Holding readiness lets the test see kPreparing before ReleaseReady. The first change the
  // recorder hears must come from a thread other than the test's, and then ten datagrams must
  // round-trip in order, each counted once as sent and once as received.
  auto session = MakeSession({.ready = UDPSessionReadyBehavior::kHold});
  EXPECT_EQ(session->state(), UDPSessionState::kPreparing);
  session->ReleaseReady();
  ASSERT_TRUE(
      recorder_->Await("state", StateValue(UDPSessionState::kReady), kLimit));
  EXPECT_NE(recorder_->changes()[0].thread, std::this_thread::get_id());

  Inbox inbox;
  session->SetReadHandler(inbox.Handler(), 64);
  WriteResult write;
  session->WriteMultipleDatagrams(Datagrams(10, "datagram "),
                                  write.Completion());
  ASSERT_TRUE(write.Wait());
  EXPECT_EQ(write.error(), nullptr);
  ASSERT_TRUE(inbox.AwaitDatagrams(10));
  const std::vector<std::string> got = inbox.datagrams();
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(got[i], "datagram " + std::to_string(i));
  EXPECT_EQ(session->datagrams_sent(), 10u);
  EXPECT_EQ(session->datagrams_received(), 10u);
}

// A write asked by another network object's callback (here another session's
// read handler) completes on that object's thread, after the call returned:
// the writer's next step runs where it would anyway, without waiting for this
// session's thread.
TEST_F(UDPSessionTest, AWriteAskedOnAnotherSessionsThreadCompletesThereLater) {
  auto asking = MakeSession();
  AwaitReady(asking);
  // The second session's own recorder: the fixture's hears the first.
  auto writing = UDPSession::Create(echo_.endpoint());
  // Waits for ready the same way AwaitState does, but with this session's own recorder.
  auto writing_changes = std::make_shared<ChangeRecorder>();
  writing->AddObserver(writing_changes, UDPSession::kStateKey,
                       kKeyValueObservingOptionNew, nullptr);
  ASSERT_TRUE(writing->state() == UDPSessionState::kReady ||
              writing_changes->Await(
                  "state", StateValue(UDPSessionState::kReady), kLimit));
  // Shared through a shared_ptr by the read handler, the completion and the test. It records the
  // handler's thread and the completion's thread, and whether the handler had already returned
  // from its write call when the completion ran.
  struct Seen {
    std::mutex mu;
    std::thread::id handler_thread;
    std::thread::id completion_thread;
    bool returned = false;
    bool returned_before_completion = false;
  };
  auto seen = std::make_shared<Seen>();
  Semaphore completed;
  asking->SetReadHandler(
      [seen, writing, completed](absl::Span<const Data> datagrams,
                                 const ErrorPtr&) {
        // Error-only calls carry no datagrams and do not trigger the onward write.
        if (datagrams.empty()) return;
        {
          std::lock_guard<std::mutex> lock(seen->mu);
          // Only the first datagram batch starts the onward write, so at most one onward
          // completion signals `completed`.
          if (seen->handler_thread != std::thread::id()) return;  // once
          seen->handler_thread = std::this_thread::get_id();
        }
        // This write is asked on the asking session's thread. Per the header it completes on that
        // same thread, after this call returns.
        writing->WriteMultipleDatagrams(
            Datagrams(1, "onward "), [seen, completed](ErrorPtr) {
              std::lock_guard<std::mutex> lock(seen->mu);
              seen->completion_thread = std::this_thread::get_id();
              // Taken when the completion runs: true only if the handler had already set
              // `returned`, meaning the completion did not run inside WriteMultipleDatagrams.
              seen->returned_before_completion = seen->returned;
              completed.Signal();
            });
        std::lock_guard<std::mutex> lock(seen->mu);
        seen->returned = true;
      },
      8);
  WriteResult first;
  asking->WriteMultipleDatagrams(Datagrams(1, "ask "), first.Completion());
  // Waits for the onward write's completion, not for `first`.
  ASSERT_TRUE(completed.Wait(kLimit));
  std::lock_guard<std::mutex> lock(seen->mu);
  EXPECT_EQ(seen->completion_thread, seen->handler_thread);
  EXPECT_TRUE(seen->returned_before_completion);
}

// Fifty echoes queue in the socket before any handler exists, so delivery must split them into
// calls of at most 8.
TEST_F(UDPSessionTest, ReadHandlerGetsAtMostMaxDatagramsPerCall) {
  auto session = MakeSession();
  AwaitReady(session);
  WriteResult write;
  session->WriteMultipleDatagrams(Datagrams(50, "x"), write.Completion());
  ASSERT_TRUE(write.Wait());
  // Echoes that arrive before the handler wait in the socket and come in
  // batches of the handler's maximum.
  Inbox inbox;
  session->SetReadHandler(inbox.Handler(), 8);
  ASSERT_TRUE(inbox.AwaitDatagrams(50));
  size_t largest = 0;
  for (size_t size : inbox.call_sizes()) largest = std::max(largest, size);
  EXPECT_LE(largest, 8u);
  // Fifty datagrams at most 8 per call need at least 7 calls, since 6 × 8 = 48 < 50.
  EXPECT_GE(inbox.call_sizes().size(), 7u);
}

TEST_F(UDPSessionTest, CancelTurnsCancelledLaterAndStopsWrites) {
  auto session = MakeSession();
  AwaitReady(session);
  std::mutex caller_lock;
  // The change callback takes caller_lock, which the test holds around Cancel, so a state report
  // made inside Cancel would block the test.
  recorder_->SetOnChange([&](const ChangeRecorder::Change&) {
    std::lock_guard<std::mutex> lock(caller_lock);
  });
  {
    std::lock_guard<std::mutex> lock(
        caller_lock);  // a callback inside Cancel would deadlock here
    session->Cancel();
  }
  ASSERT_TRUE(recorder_->Await("state", StateValue(UDPSessionState::kCancelled),
                               kLimit));
  // After the cancelled state is seen, a write must fail with NotReady in the extension's error
  // domain, so a cancelled session counts as not ready.
  WriteResult write;
  session->WriteMultipleDatagrams(Datagrams(1, "late"), write.Completion());
  ASSERT_TRUE(write.Wait());
  ASSERT_NE(write.error(), nullptr);
  EXPECT_EQ(write.error()->domain(), kNetworkExtensionErrorDomain);
  EXPECT_EQ(write.error()->code(), kNetworkExtensionErrorNotReady);
}

TEST_F(UDPSessionTest, WriteBeforeReadyFailsWithoutSending) {
  // Held in its hold state, the session is not ready. The write completes with NotReady and the
  // sent counter stays at zero.
  auto session = MakeSession({.ready = UDPSessionReadyBehavior::kHold});
  WriteResult write;
  session->WriteMultipleDatagrams(Datagrams(1, "early"), write.Completion());
  ASSERT_TRUE(write.Wait());
  ASSERT_NE(write.error(), nullptr);
  EXPECT_EQ(write.error()->code(), kNetworkExtensionErrorNotReady);
  EXPECT_EQ(session->datagrams_sent(), 0u);
}

TEST_F(UDPSessionTest, HeldSessionCanWaitInTheWaitingState) {
  // With hold_state kWaiting, the held session reports kWaiting instead of staying in kPreparing,
  // and ReleaseReady still leads to kReady.
  auto session = MakeSession({.ready = UDPSessionReadyBehavior::kHold,
                              .hold_state = UDPSessionState::kWaiting});
  ASSERT_TRUE(AwaitState(session, UDPSessionState::kWaiting));
  session->ReleaseReady();
  ASSERT_TRUE(
      recorder_->Await("state", StateValue(UDPSessionState::kReady), kLimit));
}

TEST_F(UDPSessionTest, DeniedSessionFailsInsteadOfBecomingReady) {
  auto session = MakeSession({.ready = UDPSessionReadyBehavior::kDeny});
  ASSERT_TRUE(AwaitState(session, UDPSessionState::kFailed));
  ASSERT_NE(session->error(), nullptr);
  EXPECT_EQ(session->error()->code(), kNetworkExtensionErrorRefused);
  // Every recorded change is checked, so a session that passed through kReady on its way to
  // failing would fail this test too.
  for (const auto& change : recorder_->changes())
    EXPECT_NE(change.new_value, StateValue(UDPSessionState::kReady));
}

TEST_F(UDPSessionTest, UnusableEndpointFails) {
  // Port 99999 lies beyond the 16-bit port range of 0 to 65535, so the endpoint cannot be used and
  // the session must fail with BadEndpoint.
  auto session = UDPSession::Create(HostEndpoint("127.0.0.1", "99999"));
  session->AddObserver(recorder_, UDPSession::kStateKey,
                       kKeyValueObservingOptionNew, nullptr);
  // Checking the state first covers a failure reached before the observer was added.
  if (session->state() != UDPSessionState::kFailed) {
    ASSERT_TRUE(recorder_->Await("state", StateValue(UDPSessionState::kFailed),
                                 kLimit));
  }
  // error() is dereferenced directly, so this relies on a failed session always carrying an error.
  EXPECT_EQ(session->error()->code(), kNetworkExtensionErrorBadEndpoint);
}

TEST_F(UDPSessionTest, InjectedFailureTurnsFailedAndReportsTheErrorOnce) {
  // The same ErrorPtr must come back from both the handler and error(). The error count is checked
  // only after a later write has completed, which gives a second delivery from the repeated
  // InjectFailure time to show.
  auto session = MakeSession();
  AwaitReady(session);
  Inbox inbox;
  session->SetReadHandler(inbox.Handler(), 64);
  const ErrorPtr failure = Error::FromErrno(ENETDOWN);
  session->InjectFailure(failure);
  ASSERT_TRUE(
      recorder_->Await("state", StateValue(UDPSessionState::kFailed), kLimit));
  ASSERT_TRUE(inbox.AwaitErrors(1));
  EXPECT_EQ(inbox.errors()[0], failure);
  EXPECT_EQ(session->error(), failure);
  session->InjectFailure(failure);  // a failed session fails no more
  WriteResult write;
  session->WriteMultipleDatagrams(Datagrams(1, "after"), write.Completion());
  ASSERT_TRUE(write.Wait());
  EXPECT_NE(write.error(), nullptr);
  EXPECT_EQ(inbox.errors().size(), 1u);
}

TEST_F(UDPSessionTest, InjectedReadErrorLeavesTheSessionReady) {
  // The read error reaches the handler while the state stays kReady. A later write still echoes
  // back, so reading goes on after the error.
  auto session = MakeSession();
  AwaitReady(session);
  Inbox inbox;
  session->SetReadHandler(inbox.Handler(), 64);
  session->InjectReadError(Error::FromErrno(EIO));
  ASSERT_TRUE(inbox.AwaitErrors(1));
  EXPECT_EQ(inbox.errors()[0]->code(), EIO);
  EXPECT_EQ(session->state(), UDPSessionState::kReady);
  WriteResult write;
  session->WriteMultipleDatagrams(Datagrams(1, "still"), write.Completion());
  ASSERT_TRUE(inbox.AwaitDatagrams(1));
}

TEST_F(UDPSessionTest, HeldWriteCompletionsWaitForRelease) {
  auto session = MakeSession();
  AwaitReady(session);
  session->HoldWriteCompletions();
  WriteResult write;
  session->WriteMultipleDatagrams(Datagrams(3, "held"), write.Completion());
  // Anything posted to the session after the write runs after a completion that
  // was not held.
  session->SignalBetterPath();
  ASSERT_TRUE(recorder_->Await("hasBetterPath", Value(true), kLimit));
  // By the time hasBetterPath is seen, an unheld completion would already have run, so no call yet
  // shows the hold at work.
  EXPECT_FALSE(write.Called());
  EXPECT_EQ(session->datagrams_sent(),
            3u);  // held is only the report, not the sending
  // Releasing passes on the kept completion with the write's own result, which is null here.
  session->ReleaseWriteCompletions();
  ASSERT_TRUE(write.Wait());
  EXPECT_EQ(write.error(), nullptr);
}

TEST_F(UDPSessionTest, FailedWritesSendNothingAndReportTheError) {
  auto session = MakeSession();
  AwaitReady(session);
  const ErrorPtr failure = Error::FromErrno(ENOBUFS);
  // FailWrites makes the completion carry the very error given.
  session->FailWrites(failure);
  WriteResult failed;
  session->WriteMultipleDatagrams(Datagrams(4, "lost"), failed.Completion());
  ASSERT_TRUE(failed.Wait());
  EXPECT_EQ(failed.error(), failure);
  session->FailWrites(nullptr);
  Inbox inbox;
  session->SetReadHandler(inbox.Handler(), 64);
  WriteResult ok;
  session->WriteMultipleDatagrams(Datagrams(1, "kept"), ok.Completion());
  ASSERT_TRUE(inbox.AwaitDatagrams(1));
  EXPECT_EQ(inbox.datagrams()[0], "kept0");
  // Once the hook is cleared, the echo server has seen only one datagram, so the four failed ones
  // never left the session.
  EXPECT_EQ(echo_.received(), 1);
}

TEST_F(UDPSessionTest, BetterPathLeadsToAWorkingUpgradedSession) {
  // The upgraded session has the same endpoint and its own state: its hasBetterPath starts false,
  // and cancelling the old session leaves it ready.
  auto session = MakeSession();
  AwaitReady(session);
  EXPECT_FALSE(session->has_better_path());
  session->SignalBetterPath();
  ASSERT_TRUE(recorder_->Await("hasBetterPath", Value(true), kLimit));
  EXPECT_TRUE(session->has_better_path());

  auto upgraded = UDPSession::CreateUpgradedSession(session);
  auto upgraded_recorder = std::make_shared<ChangeRecorder>();
  upgraded->AddObserver(upgraded_recorder, UDPSession::kStateKey,
                        kKeyValueObservingOptionNew, nullptr);
  if (upgraded->state() != UDPSessionState::kReady) {
    ASSERT_TRUE(upgraded_recorder->Await(
        "state", StateValue(UDPSessionState::kReady), kLimit));
  }
  EXPECT_EQ(upgraded->endpoint(), session->endpoint());
  EXPECT_FALSE(upgraded->has_better_path());
  Inbox inbox;
  upgraded->SetReadHandler(inbox.Handler(), 64);
  WriteResult write;
  upgraded->WriteMultipleDatagrams(Datagrams(2, "upgraded "),
                                   write.Completion());
  ASSERT_TRUE(inbox.AwaitDatagrams(2));
  session->Cancel();
  ASSERT_TRUE(recorder_->Await("state", StateValue(UDPSessionState::kCancelled),
                               kLimit));
  EXPECT_EQ(upgraded->state(), UDPSessionState::kReady);
}

TEST_F(UDPSessionTest, OversizedDatagramsAreDroppedAndCounted) {
  // Both datagrams pass the sender and the echo, but on receipt the 200-byte one exceeds the limit
  // of 100. Only "small" reaches the handler, and the drop counter reads 1.
  auto session = MakeSession({.max_datagram_size = 100});
  AwaitReady(session);
  Inbox inbox;
  session->SetReadHandler(inbox.Handler(), 64);
  WriteResult write;
  session->WriteMultipleDatagrams(
      {Data::Copy(std::string(200, 'b')), Data::Copy("small")},
      write.Completion());
  ASSERT_TRUE(inbox.AwaitDatagrams(1));
  EXPECT_EQ(inbox.datagrams()[0], "small");
  EXPECT_EQ(session->datagrams_dropped(), 1u);
}

TEST_F(UDPSessionTest, KeptDatagramsStayIntactWhileLaterBatchesArrive) {
  // With at most 1 datagram per call, each datagram gets its own call and its Data is kept past
  // it. A buffer reused while a kept view still pointed into it would make an earlier payload read
  // as a later one.
  auto session = MakeSession();
  AwaitReady(session);
  std::mutex mu;
  std::vector<Data>
      kept;  // views into receive buffers, kept past their handler call
  Semaphore arrived;
  session->SetReadHandler(
      [&](absl::Span<const Data> datagrams, const ErrorPtr&) {
        std::lock_guard<std::mutex> lock(mu);
        for (const Data& d : datagrams) {
          kept.push_back(d);
          arrived.Signal();
        }
      },
      1);
  // Waiting for each echo before sending the next keeps arrival order equal to send order. Each
  // WriteResult goes out of scope without waiting for its completion, which its shared state
  // allows.
  for (int i = 0; i < 20; ++i) {
    WriteResult write;
    session->WriteMultipleDatagrams(
        {Data::Copy("payload-" + std::to_string(i))}, write.Completion());
    ASSERT_TRUE(arrived.Wait(kLimit));
  }
  std::lock_guard<std::mutex> lock(mu);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(kept[i].view(), "payload-" + std::to_string(i));
}

// Datagrams of the given sizes, each filled with its own byte, so that a
// datagram cut at the wrong place or delivered out of order shows.
std::vector<std::string> SizedDatagrams(const std::vector<size_t>& sizes) {
  std::vector<std::string> out;
  for (size_t i = 0; i < sizes.size(); ++i)
    out.emplace_back(sizes[i], static_cast<char>('A' + i % 50));
  return out;
}

// The kernel's offloads, used or refused: the datagrams on the wire and in the
// read handler are the same either way.
class UDPSessionOffloadTest
    : public UDPSessionTest,
      public ::testing::WithParamInterface<UDPSessionOffloadRefusal> {};

TEST_P(UDPSessionOffloadTest, UnequalDatagramsOfOneBatchArriveWholeAndInOrder) {
  // kOption refuses both options, so receive offload is on except under kOption. kSend accepts the
  // options but fails segmented sends, so segmentation is still reported on only under kNone.
  const UDPSessionOffloadRefusal refusal = GetParam();
  auto session = MakeSession({.refuse_offload = refusal});
  AwaitReady(session);
  EXPECT_EQ(session->receive_offload(),
            refusal != UDPSessionOffloadRefusal::kOption);
  Inbox inbox;
  session->SetReadHandler(inbox.Handler(), 64);

  // Runs of equal sizes, runs ended by a shorter datagram, a larger one after
  // a run, single ones, an empty one.
  const std::vector<std::string> sent =
      SizedDatagrams({1424, 1424, 1424, 700,  1424, 1424, 52,   52,   52,
                      52,   1,    1424, 0,    9,    9,    1424, 1424, 1424,
                      1424, 1424, 1424, 1424, 1424, 1424, 1424, 1424, 1300});
  // The sizes cover runs with a shorter last datagram (1424×3 then 700), a larger datagram after a
  // shorter one (1 then 1424), a 0-byte datagram, and a run of eleven 1424s ending in 1300.
  std::vector<Data> batch;
  for (const std::string& d : sent) batch.push_back(Data::Copy(d));
  WriteResult write;
  session->WriteMultipleDatagrams(batch, write.Completion());
  ASSERT_TRUE(write.Wait());
  EXPECT_EQ(write.error(), nullptr);
  // datagrams_sent counts datagrams, so it is 27 however many segmented messages carried them.
  EXPECT_EQ(session->datagrams_sent(), sent.size());
  EXPECT_EQ(session->segmentation_offload(),
            refusal == UDPSessionOffloadRefusal::kNone);

  // The echo server reads datagram by datagram: the kernel cut every
  // segmented message where the session's batch had its boundaries.
  ASSERT_TRUE(inbox.AwaitDatagrams(sent.size()));
  EXPECT_EQ(inbox.datagrams(), sent);
  EXPECT_EQ(session->datagrams_dropped(), 0u);
}

TEST_P(UDPSessionOffloadTest, CoalescedReceptionIsSplitIntoCallsOfAtMostMax) {
  // With at most 3 per call, the five datagrams of the first segmented message need at least two
  // handler calls. The order across all calls must still match `expected`, starting with "hello".
  const UDPSessionOffloadRefusal refusal = GetParam();
  auto session = MakeSession({.refuse_offload = refusal});
  AwaitReady(session);
  Inbox inbox;
  session->SetReadHandler(inbox.Handler(), 3);
  // The echo server learns where the session is.
  WriteResult hello;
  session->WriteMultipleDatagrams({Data::Copy("hello")}, hello.Completion());
  ASSERT_TRUE(inbox.AwaitDatagrams(1));

  // Two segmented messages of different segment sizes, each with a shorter
  // last datagram: a session that takes them coalesced splits them, one that
  // does not gets them cut by the kernel.
  std::string first;
  std::string second;
  std::vector<std::string> expected = {"hello"};
  for (const std::string& d : SizedDatagrams({1000, 1000, 1000, 1000, 300})) {
    first += d;
    expected.push_back(d);
  }
  for (const std::string& d : SizedDatagrams({200, 200, 7})) {
    second += d;
    expected.push_back(d);
  }
  // The first string of 4 × 1000 + 300 = 4300 bytes goes as one message cut every 1000 bytes, into
  // segments of 1000, 1000, 1000, 1000 and 300. The second, 200 + 200 + 7 bytes, is cut every 200.
  ASSERT_TRUE(echo_.SendSegmentedToLastPeer(first, 1000));
  ASSERT_TRUE(echo_.SendSegmentedToLastPeer(second, 200));

  ASSERT_TRUE(inbox.AwaitDatagrams(expected.size()));
  EXPECT_EQ(inbox.datagrams(), expected);
  for (size_t size : inbox.call_sizes()) EXPECT_LE(size, 3u);
  // The received counter counts split datagrams, not coalesced reads: 1 + 5 + 3 = 9.
  EXPECT_EQ(session->datagrams_received(), expected.size());
}

TEST_P(UDPSessionOffloadTest, OversizedSegmentsAreDroppedAndCounted) {
  // With a limit of 500, each of the three 1000-byte segments is dropped, whether the session
  // splits a coalesced read or the kernel delivers the segments one by one. "after" then shows
  // that reading went on.
  auto session =
      MakeSession({.max_datagram_size = 500, .refuse_offload = GetParam()});
  AwaitReady(session);
  Inbox inbox;
  session->SetReadHandler(inbox.Handler(), 64);
  WriteResult hello;
  session->WriteMultipleDatagrams({Data::Copy("hello")}, hello.Completion());
  ASSERT_TRUE(inbox.AwaitDatagrams(1));
  ASSERT_TRUE(echo_.SendSegmentedToLastPeer(std::string(1000 * 3, 'x'), 1000));
  echo_.SendToLastPeer("after");
  ASSERT_TRUE(inbox.AwaitDatagrams(2));
  EXPECT_EQ(inbox.datagrams(), (std::vector<std::string>{"hello", "after"}));
  EXPECT_EQ(session->datagrams_dropped(), 3u);
}

// Runs every TEST_P above once per refusal mode, and the name function gives each run a readable
// suffix.
INSTANTIATE_TEST_SUITE_P(
    Refusals, UDPSessionOffloadTest,
    ::testing::Values(UDPSessionOffloadRefusal::kNone,
                      UDPSessionOffloadRefusal::kOption,
                      UDPSessionOffloadRefusal::kSend),
    [](const ::testing::TestParamInfo<UDPSessionOffloadRefusal>& info) {
      switch (info.param) {
        case UDPSessionOffloadRefusal::kNone:
          return "Offloaded";
        case UDPSessionOffloadRefusal::kOption:
          return "OptionRefused";
        case UDPSessionOffloadRefusal::kSend:
          return "SegmentedSendRefused";
      }
      // Reached only for a value outside the three enumerators, which the switch covers.
      return "";
    });

TEST(UDPSessionNilTest, MissingSessionReadsAsInvalid) {
  // StateOf gives kInvalid for a null pointer without calling into a session, so this test needs
  // no fixture or echo server.
  EXPECT_EQ(UDPSession::StateOf(nullptr), UDPSessionState::kInvalid);
}

}  // namespace
}  // namespace platform
