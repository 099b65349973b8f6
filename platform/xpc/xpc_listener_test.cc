#include "platform/xpc/xpc_listener.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/system/system_root.h"
#include "platform/xpc/xpc_connection.h"
#include "platform/xpc/xpc_test_util.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

constexpr uid_t kNobody = 65534;

// Counts what it is offered and keeps every connection.
class CountingDelegate final : public XPCListenerDelegate {
 public:
  bool shouldAcceptNewConnection(
      const std::shared_ptr<XPCConnection>& connection) override {
    ++offered;
    connection->resume();
    return true;
  }
  std::atomic<int> offered{0};
};

// What a process of `uid` sees when it connects to `path`: 0 when it got a
// connection that stayed open until it sent a frame and waited, EACCES when
// the socket turned it away, ECONNRESET when it was closed unread.
int ConnectAs(uid_t uid, const std::string& path) {
  const vt_testing::ChildResult child = vt_testing::RunInChild([&](int) {
    const int fd = testing::ConnectToSocketAsUser(uid, path);
    if (fd < 0) return -fd;
    // A frame of a kind no side sends: an admitted peer is dropped for it
    // only once the connection reads; a refused one was closed unread.
    const char frame[] = {0, 0, 0, 1, 9};
    if (send(fd, frame, sizeof(frame), MSG_NOSIGNAL) != sizeof(frame)) {
      return ECONNRESET;
    }
    shutdown(fd, SHUT_WR);
    char byte;
    return read(fd, &byte, 1) == 0 ? 0 : ECONNRESET;
  });
  return child.exit_code;
}

class XPCListenerTest : public ::testing::Test {
 protected:
  XPCListenerTest() {
    std::filesystem::create_directories(temp_.Child("root/run/vantor/xpc"));
    chmod(temp_.Child("root").c_str(), 0755);
    chmod(temp_.path().c_str(), 0755);
  }
  ~XPCListenerTest() override {
    if (listener_ != nullptr) listener_->invalidate();
    SetXPCServicesOwner(geteuid());
  }
  void Listen() {
    listener_ = XPCListener::Create("listener.test");
    listener_->setDelegate(delegate_);
    ASSERT_EQ(listener_->resume(), nullptr);
  }
  std::string SocketPath() const {
    return *XPCServiceSocketPath("listener.test");
  }

  vt_testing::ScopedTempDir temp_;
  ScopedSystemRoot root_{temp_.Child("root")};
  std::shared_ptr<CountingDelegate> delegate_ =
      std::make_shared<CountingDelegate>();
  std::shared_ptr<XPCListener> listener_;
};

// Another user can neither connect to the socket nor, when it reaches the
// socket anyway, get anything read: the delegate never hears of it.
TEST_F(XPCListenerTest, OnlyTheOwnerAndRootGetIn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  Listen();
  struct stat info {};
  ASSERT_EQ(stat(SocketPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());

  EXPECT_EQ(ConnectAs(kNobody, SocketPath()), EACCES);
  // A socket open to everybody (a lax file system, say) changes nothing.
  ASSERT_EQ(chmod(SocketPath().c_str(), 0666), 0);
  EXPECT_EQ(ConnectAs(kNobody, SocketPath()), ECONNRESET);
  EXPECT_EQ(delegate_->offered, 0);
  EXPECT_EQ(ConnectAs(geteuid(), SocketPath()), 0);
  EXPECT_EQ(delegate_->offered, 1);
}

// The user whose app asked for the tunnel owns the socket and gets in; root
// still does.
TEST_F(XPCListenerTest, TheNamedOwnerGetsInAndOwnsTheSocket) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  SetXPCServicesOwner(kNobody);
  Listen();
  struct stat info {};
  ASSERT_EQ(stat(SocketPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ConnectAs(kNobody, SocketPath()), 0);
  EXPECT_EQ(ConnectAs(0, SocketPath()), 0);
  EXPECT_EQ(delegate_->offered, 2);
}

// Whoever may write the socket's folder may put another socket in its place.
TEST_F(XPCListenerTest, ASocketFolderOthersMayWriteIsClosedOrRefused) {
  const std::string folder = temp_.Child("root/run/vantor/xpc");
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  Listen();
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);  // ours: closed to the others
  listener_->invalidate();

  if (geteuid() != 0) return;
  ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
  auto refused = XPCListener::Create("listener.test");
  ErrorPtr error = refused->resume();
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->localized_description().find("another user"),
            std::string::npos)
      << error->localized_description();
}

// As the platform's: a listener nobody holds any more keeps admitting until
// it is invalidated.
TEST_F(XPCListenerTest, ADroppedListenerKeepsServingUntilInvalidated) {
  Listen();
  std::weak_ptr<XPCListener> dropped = listener_;
  listener_.reset();
  ASSERT_FALSE(dropped.expired());
  EXPECT_EQ(ConnectAs(geteuid(), SocketPath()), 0);
  EXPECT_EQ(delegate_->offered, 1);

  dropped.lock()->invalidate();
  EXPECT_FALSE(std::filesystem::exists(SocketPath()));
  EXPECT_EQ(ConnectAs(geteuid(), SocketPath()), ENOENT);
}

}  // namespace
}  // namespace platform
