/*
 * Tests TCPConnection against real loopback sockets: a listener that accepts, the never_viable
 * hook, and a port with no listener. Observed registers a ChangeRecorder for both keys after
 * Create returns, when the connection's thread may already have finished. Each test therefore
 * reads the current value first and awaits a change only if the value is not there yet, because a
 * change made before the observers were added is never recorded.
 */
#include "platform/network_extension/tcp_connection.h"

#include <errno.h>

#include "gtest/gtest.h"
#include "platform/network_extension/network_test_util.h"

namespace platform {
namespace {

using testing::ChangeRecorder;
using testing::TcpListener;

// This bounds each await; a passing test normally returns much sooner.
constexpr absl::Duration kLimit = absl::Seconds(30);

// Update publishes states as int64 values, so awaited states must be built the same way to compare
// equal.
Value StateValue(TCPConnectionState state) {
  return Value(static_cast<int64_t>(state));
}

std::shared_ptr<TCPConnection> Observed(
    std::shared_ptr<TCPConnection> connection,
    const std::shared_ptr<ChangeRecorder>& recorder) {
  connection->AddObserver(recorder, TCPConnection::kViableKey,
                          kKeyValueObservingOptionNew, nullptr);
  connection->AddObserver(recorder, TCPConnection::kStateKey,
                          kKeyValueObservingOptionNew, nullptr);
  return connection;
}

TEST(TCPConnectionTest, BecomesViableAgainstALoopbackListener) {
  TcpListener listener;
  auto recorder = std::make_shared<ChangeRecorder>();
  auto connection =
      Observed(TCPConnection::Create(listener.endpoint()), recorder);
  // Checking first avoids waiting out kLimit for a change that came before the observer was added.
  if (!connection->viable()) {
    ASSERT_TRUE(recorder->Await("viable", Value(true), kLimit));
  }
  EXPECT_EQ(connection->state(), TCPConnectionState::kConnected);
  connection->Cancel();
  ASSERT_TRUE(recorder->Await(
      "state", StateValue(TCPConnectionState::kCancelled), kLimit));
  EXPECT_FALSE(connection->viable());
}

TEST(TCPConnectionTest, NeverViableUnderItsHook) {
  TcpListener listener;
  auto hooked_recorder = std::make_shared<ChangeRecorder>();
  // Connect returns before opening any socket under this hook, so the connection must stay
  // connecting.
  auto hooked = Observed(
      TCPConnection::Create(listener.endpoint(), {.never_viable = true}),
      hooked_recorder);
  // A normal connection made after it gets through, so the hooked one had every
  // chance.
  auto recorder = std::make_shared<ChangeRecorder>();
  auto normal = Observed(TCPConnection::Create(listener.endpoint()), recorder);
  if (!normal->viable()) {
    ASSERT_TRUE(recorder->Await("viable", Value(true), kLimit));
  }
  EXPECT_FALSE(hooked->viable());
  EXPECT_EQ(hooked->state(), TCPConnectionState::kConnecting);
  hooked->Cancel();
  ASSERT_TRUE(hooked_recorder->Await(
      "state", StateValue(TCPConnectionState::kCancelled), kLimit));
  // Even no change to false may appear: viability stays false through Cancel, so Update sends only
  // the state change.
  for (const auto& change : hooked_recorder->changes())
    EXPECT_NE(change.key_path, "viable");
}

TEST(TCPConnectionTest, RefusedConnectionDisconnectsWithTheSystemError) {
  auto recorder = std::make_shared<ChangeRecorder>();
  // UnusedLoopbackPort gives a port with no listener, so the connect is refused.
  auto connection = Observed(TCPConnection::Create(HostEndpoint(
                                 "127.0.0.1", testing::UnusedLoopbackPort())),
                             recorder);
  if (connection->state() != TCPConnectionState::kDisconnected) {
    ASSERT_TRUE(recorder->Await(
        "state", StateValue(TCPConnectionState::kDisconnected), kLimit));
  }
  ASSERT_NE(connection->error(), nullptr);
  // The error comes from SO_ERROR through Error::FromErrno, hence the POSIX domain and
  // ECONNREFUSED.
  EXPECT_EQ(connection->error()->domain(), kPosixErrorDomain);
  EXPECT_EQ(connection->error()->code(), ECONNREFUSED);
  EXPECT_FALSE(connection->viable());
}

}  // namespace
}  // namespace platform
