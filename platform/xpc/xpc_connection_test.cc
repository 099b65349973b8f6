/*
 * Starts a listener under a temporary system root that echoes strings, and checks that one
 * client's echo still works after several raw sockets each send bytes that break the framing. Each
 * bad socket must be hung up by the server, while the good connection keeps its own state and
 * answers both before and after.
 */
#include "platform/xpc/xpc_connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "platform/system/system_root.h"
#include "platform/xpc/xpc_listener.h"
#include "testing/one_shot_signal.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

using Kind = XPCValue::Kind;

// Declares one method, "echo:", taking a string and replying with a string.
std::shared_ptr<const XPCInterface> EchoInterface() {
  auto interface = std::make_shared<XPCInterface>("Echo");
  interface->AddMethod("echo:", {{Kind::kString}},
                       std::vector<XPCInterface::Parameter>{{Kind::kString}});
  return interface;
}

class Echo final : public XPCExportedObject {
 public:
  // reply is non-null here, because the interface declares a reply and incoming messages are
  // checked against it before they arrive.
  void HandleMessage(const XPCMessage& message, Reply reply) override {
    reply({message.arguments[0]});
  }
};

class AcceptAll final : public XPCListenerDelegate {
 public:
  bool shouldAcceptNewConnection(
      const std::shared_ptr<XPCConnection>& connection) override {
    connection->setExportedInterface(EchoInterface());
    connection->setExportedObject(std::make_shared<Echo>());
    connection->resume();
    return true;
  }
};

// The signal and answer are shared pointers because the callbacks run on the connection's queue
// and may outlive this call after a timeout. On an error, answer stays empty, so the result is
// nullopt.
std::optional<std::string> Echoed(XPCConnection& connection, std::string text) {
  auto done = std::make_shared<vt_testing::OneShotSignal>();
  auto answer = std::make_shared<std::optional<std::string>>();
  connection
      .remoteObjectProxyWithErrorHandler([done](ErrorPtr) { done->Notify(); })
      ->Send(XPCMessage{"echo:", {XPCValue::String(std::move(text))}},
             [done, answer](std::vector<XPCValue> reply) {
               *answer = reply[0].bytes();
               done->Notify();
             });
  if (!done->WaitForNotificationWithTimeout(absl::Seconds(30)))
    return std::nullopt;
  return *answer;
}

TEST(XPCConnectionTest, MalformedFramesEndOnlyTheirOwnConnection) {
  vt_testing::ScopedTempDir temp;
  // The socket directory must exist under the root before the listener can bind its socket there.
  std::filesystem::create_directories(temp.Child("root/run/vantor/xpc"));
  ScopedSystemRoot root(temp.Child("root"));
  auto delegate = std::make_shared<AcceptAll>();
  auto listener = XPCListener::Create("echo.service");
  listener->setDelegate(delegate);
  ASSERT_EQ(listener->resume(), nullptr);

  auto good = XPCConnection::CreateWithServiceName("echo.service");
  good->setRemoteObjectInterface(EchoInterface());
  good->resume();
  EXPECT_EQ(Echoed(*good, "one"), "one");

  const std::string path = *XPCServiceSocketPath("echo.service");
  const std::vector<std::string> garbage = {
      std::string("\xff\xff\xff\xff", 4),  // over the cap
      std::string("\x00\x00\x00\x09\x07\x00\x00\x00\x00\x00\x00\x00\x00",
                  13),                             // unknown type
      std::string("\x00\x00\x00\x40\x01\x00", 6),  // cut short
  };
  for (const std::string& bytes : garbage) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    // For a frame cut short, the server's reader just waits for more bytes; shutting the write
    // side makes the server's read return 0, which ends that connection.
    if (bytes.size() == 6) shutdown(fd, SHUT_WR);
    char byte;
    // A read of 0 shows that the server closed its end of this connection.
    EXPECT_EQ(read(fd, &byte, 1), 0);  // the other side hung up
    close(fd);
  }
  EXPECT_EQ(Echoed(*good, "two"), "two");
  good->invalidate();
  listener->invalidate();
}

}  // namespace
}  // namespace platform
