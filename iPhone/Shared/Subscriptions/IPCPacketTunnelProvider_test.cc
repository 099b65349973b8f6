#include "iPhone/Shared/Subscriptions/IPCPacketTunnelProvider.h"

#include <filesystem>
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
    VSPLogMultiplexer::sharedInstance()->addSyncLogger(recorder_);
  }
  ~IPCPacketTunnelProviderTest() override {
    VSPLogMultiplexer::sharedInstance()->removeSyncLogger(recorder_);
  }

  platform::logger::ScopedSharedLogger quiet_{
      std::make_shared<platform::logger::CapturingLogger>()};
  std::shared_ptr<MessageRecorder> recorder_ = std::make_shared<MessageRecorder>();
  std::shared_ptr<IPCPacketTunnelProvider> ipc_ =
      IPCPacketTunnelProvider::Create({});
};

TEST_F(IPCPacketTunnelProviderTest, SendsWithoutAnAppAreLoggedAndDropped) {
  ipc_->statusDidChange("\x08\x01");
  ipc_->toggleStatusDidChange("\x08\x01");
  ipc_->didGetNewLog("a line\n");
  ipc_->stop();
  ipc_->Flush();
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
  std::filesystem::create_directories(temp.Child("root/run/vantor/xpc"));
  platform::ScopedSystemRoot root(temp.Child("root"));
  ipc_->start("ipc.test", {}, [] {});
  ipc_->start("ipc.test", {}, [] {});
  ipc_->Flush();
  EXPECT_TRUE(ipc_->HasListener());
  EXPECT_THAT(recorder_->texts(),
              ElementsAre("ZarnLog listener already started"));
}

TEST_F(IPCPacketTunnelProviderTest, AListenerThatCannotStartIsNotKept) {
  ipc_->start("not/a/name", {}, [] {});
  ipc_->Flush();
  EXPECT_FALSE(ipc_->HasListener());
  ASSERT_EQ(recorder_->texts().size(), 1u);
  EXPECT_THAT(recorder_->texts()[0], ::testing::StartsWith("ZarnLog Failed to listen: "));
}

}  // namespace
