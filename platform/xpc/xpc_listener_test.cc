#include "platform/xpc/xpc_listener.h"

#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// 0 when a client connects to the socket at `path`, else why it could not.
int ConnectError(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int error =
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
          ? 0
          : errno;
  close(fd);
  return error;
}

// Makes the calling thread (and the threads it starts) hand each listen() to
// whoever reads the returned descriptor, which lets it go on; -1 where the
// system offers no such filter.
int InterceptListenOnThisThread() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_listen, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER,
                                  SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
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

// A socket file left by a listener that ended without removing it (a crash)
// gives its place to the next listener; a live listener keeps its own, and the
// second one is told why.
TEST_F(XPCListenerTest, ALeftoverSocketFileIsReplacedButALiveListenerIsNot) {
  const int leftover = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, SocketPath().data(), SocketPath().size());
  ASSERT_EQ(
      bind(leftover, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
      0);
  close(leftover);
  ASSERT_EQ(ConnectError(SocketPath()), ECONNREFUSED);

  Listen();
  EXPECT_EQ(ConnectAs(geteuid(), SocketPath()), 0);
  EXPECT_EQ(delegate_->offered, 1);

  auto second = XPCListener::Create("listener.test");
  ErrorPtr error = second->resume();
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->localized_description().find(std::strerror(EADDRINUSE)),
            std::string::npos)
      << error->localized_description();
  // The first still admits (the second's look for a live listener was a
  // connection too, so the delegate's count is not compared).
  EXPECT_EQ(ConnectAs(geteuid(), SocketPath()), 0);
  // Only the service's name is in the folder: no name of the second is left.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(
           temp_.Child("root/run/vantor/xpc"))) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"listener.test"});
}

// A client that finds a service's socket file can connect to it at once: the
// file appears only once its socket listens. The test holds the listener's
// listen() and looks for the service's socket meanwhile.
TEST_F(XPCListenerTest, TheSocketFileAppearsOnlyOnceItsSocketListens) {
  std::promise<int> intercepting;
  ErrorPtr resumed = Error::Create("unset", 0);
  std::thread starter([&] {
    const int notices = InterceptListenOnThisThread();
    intercepting.set_value(notices);
    if (notices < 0) return;
    listener_ = XPCListener::Create("listener.test");
    listener_->setDelegate(delegate_);
    resumed = listener_->resume();
  });
  const int notices = intercepting.get_future().get();
  if (notices < 0) {
    starter.join();
    GTEST_SKIP() << "no seccomp user notification here";
  }
  // The listener's listen(), once it comes (a safety net against one that
  // never does, not a timing check), waits until the test lets it go on.
  pollfd held{notices, POLLIN, 0};
  seccomp_notif call{};
  const bool stopped = poll(&held, 1, 30'000) == 1 &&
                       ioctl(notices, SECCOMP_IOCTL_NOTIF_RECV, &call) == 0;
  EXPECT_TRUE(stopped);
  if (stopped) {
    EXPECT_EQ(call.data.nr, __NR_listen);
    // Not listening yet: nothing may answer to the service's name.
    EXPECT_EQ(ConnectError(SocketPath()), ENOENT);
    seccomp_notif_resp go_on{};
    go_on.id = call.id;
    go_on.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    EXPECT_EQ(ioctl(notices, SECCOMP_IOCTL_NOTIF_SEND, &go_on), 0);
  }
  // Whatever happened, a listen() still held fails now and lets the thread go.
  close(notices);
  starter.join();
  ASSERT_EQ(resumed, nullptr);
  EXPECT_EQ(ConnectError(SocketPath()), 0);
  // Only the service's name is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(
           temp_.Child("root/run/vantor/xpc"))) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"listener.test"});
}

}  // namespace
}  // namespace platform
