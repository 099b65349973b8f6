/*
 * Tests the extension's IPC provider without a containing app. Each fixture creates a fresh
 * provider with default settings. It records the log multiplexer's messages and installs a
 * capturing shared logger to keep output quiet. The tests cover sends with no app, a repeated
 * start, and listeners that fail to start, which must answer the completion with an error.
 */
#include "iPhone/Shared/Subscriptions/IPCPacketTunnelProvider.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Logging/VSPLogMultiplexer.h"
#include "Shared/Logging/message_recorder_test_util.h"
#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/logger/capturing_logger.h"
#include "platform/logger/shared_logger.h"
#include "platform/system/system_root.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::ElementsAre;

// Records the channel's structured log lines (they never pass the engine log
// sink).
using logging_testing::MessageRecorder;

class IPCPacketTunnelProviderTest : public ::testing::Test {
 protected:
  IPCPacketTunnelProviderTest() {
    // Registered for the test's lifetime and removed in the destructor, so each test sees only its
    // own messages.
    VSPLogMultiplexer::sharedInstance()->addSyncLogger(recorder_);
  }
  ~IPCPacketTunnelProviderTest() override {
    VSPLogMultiplexer::sharedInstance()->removeSyncLogger(recorder_);
  }

  platform::logger::ScopedSharedLogger quiet_{
      std::make_shared<platform::logger::CapturingLogger>()};
  std::shared_ptr<MessageRecorder> recorder_ =
      std::make_shared<MessageRecorder>();
  // Declared last, so it is destroyed first, before the recorder and the quiet logger.
  std::shared_ptr<IPCPacketTunnelProvider> ipc_ =
      IPCPacketTunnelProvider::Create({});
};

TEST_F(IPCPacketTunnelProviderTest, SendsWithoutAnAppAreLoggedAndDropped) {
  // The bytes are arbitrary; with no app they are never sent.
  ipc_->statusDidChange("\x08\x01");
  ipc_->toggleStatusDidChange("\x08\x01");
  ipc_->didGetNewLog("a line\n");
  ipc_->stop();
  ipc_->Flush();
  // Six lines: each of the four sends logs "isn't running" from ConnectedChannel. The status and
  // toggle sends each add a line of their own, while the log line and stop add none.
  EXPECT_THAT(
      recorder_->texts(),
      ElementsAre(
          "ZarnLog Containing app isn't running",
          "ZarnLog statusDidChange failed because app is no longer connected",
          "ZarnLog Containing app isn't running",
          "ZarnLog toggleStatusDidChange failed because app is no longer "
          "connected",
          "ZarnLog Containing app isn't running",
          "ZarnLog Containing app isn't running"));
}

TEST_F(IPCPacketTunnelProviderTest, ASecondStartIsIgnored) {
  vt_testing::ScopedTempDir temp;
  // The folder the listener needs below the relocated root; the next test breaks listening by
  // making it a file.
  std::filesystem::create_directories(temp.Child("root/run/vantor/xpc"));
  platform::ScopedSystemRoot root(temp.Child("root"));
  ipc_->start("ipc.test", {}, [](platform::ErrorPtr) {});
  // Queued behind the first, so it finds listener_ set and only logs.
  ipc_->start("ipc.test", {}, [](platform::ErrorPtr) {});
  ipc_->Flush();
  EXPECT_TRUE(ipc_->HasListener());
  EXPECT_THAT(recorder_->texts(),
              ElementsAre("ZarnLog listener already started"));
}

// The start waits for the listener's completion: a listener that cannot
// start must still answer it, with its error.
TEST_F(IPCPacketTunnelProviderTest,
       AListenerThatCannotStartAnswersWithItsError) {
  vt_testing::ScopedTempDir temp;
  std::filesystem::create_directories(temp.Child("root/run/vantor"));
  platform::ScopedSystemRoot root(temp.Child("root"));
  struct Case {
    const char* name;
    std::string service;
    std::function<void()> prepare;
  };
  std::shared_ptr<platform::XPCListener> holder;
  // The cases run in order: the third invalidates the listener the second left in holder.
  const Case cases[] = {
      {"not a name", "not/a/name", [] {}},
      {"name taken by a live listener", "ipc.taken",
       [&] {
         holder = platform::XPCListener::Create("ipc.taken");
         ASSERT_EQ(holder->resume(), nullptr);
       }},
      {"socket folder is a file", "ipc.test",
       [&] {
         holder->invalidate();
         std::filesystem::remove_all(temp.Child("root/run/vantor/xpc"));
         std::ofstream(temp.Child("root/run/vantor/xpc")) << "x";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_->Clear();
    c.prepare();
    // A fresh provider per case, so no earlier listener makes start log "already started".
    auto ipc = IPCPacketTunnelProvider::Create({});
    std::vector<platform::ErrorPtr> answers;
    ipc->start(c.service, {}, [&answers](platform::ErrorPtr error) {
      answers.push_back(error);
    });
    // The completion runs on the queue, so Flush must come before the answers are checked.
    ipc->Flush();
    EXPECT_FALSE(ipc->HasListener());
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_NE(answers[0], nullptr);
    // Exactly one line per case: the listen failure, with no other message.
    ASSERT_EQ(recorder_->texts().size(), 1u);
    EXPECT_THAT(recorder_->texts()[0],
                ::testing::StartsWith("ZarnLog Failed to listen: "));
  }
}

}  // namespace
