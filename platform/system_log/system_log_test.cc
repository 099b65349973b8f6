/*
 * Tests the system log: the mapping between types and priorities both ways, the records UnifiedLog
 * and SystemLog hand a capture, type filtering, nested captures, concurrent writes, and the real
 * syslog(3) backend in a child process. Every test but the last runs under a
 * ScopedSystemLogCapture, so nothing reaches the machine's log.
 */
#include "platform/system_log/system_log.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/system_log/system_log_capture.h"
#include "platform/system_log/unified_log.h"
#include "testing/subprocess.h"

namespace platform {
namespace {

using ::testing::ElementsAre;

TEST(SystemLogTest, TypesMapToSyslogPrioritiesAndBack) {
  struct Case {
    OSLogType type;
    int priority;
  };
  for (const Case& c :
       {Case{OSLogType::kDefault, LOG_NOTICE}, Case{OSLogType::kInfo, LOG_INFO},
        Case{OSLogType::kDebug, LOG_DEBUG}, Case{OSLogType::kError, LOG_ERR},
        Case{OSLogType::kFault, LOG_CRIT}}) {
    EXPECT_EQ(SyslogPriorityForType(c.type), c.priority)
        << OSLogTypeName(c.type);
    EXPECT_EQ(TypeForSyslogPriority(c.priority), c.type) << c.priority;
  }
  // LOG_WARNING has no type of its own, so the mapping cannot be reversed for it.
  EXPECT_EQ(TypeForSyslogPriority(LOG_WARNING), OSLogType::kDefault);
  EXPECT_EQ(TypeForSyslogPriority(LOG_EMERG), OSLogType::kFault);
  // The facility bits are ignored when the priority is read.
  EXPECT_EQ(TypeForSyslogPriority(LOG_DAEMON | LOG_ERR), OSLogType::kError);
}

TEST(SystemLogTest, UnifiedLogLinesCarryTheirSubsystemCategoryAndType) {
  ScopedSystemLogCapture capture;
  UnifiedLog("com.vantor.test", "Network").Write(OSLogType::kError, "lost %@");
  UnifiedLog("com.vantor.test", "").Write(OSLogType::kDefault, "plain");

  const std::vector<SystemLogRecord> records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].subsystem, "com.vantor.test");
  EXPECT_EQ(records[0].category, "Network");
  EXPECT_EQ(records[0].type, OSLogType::kError);
  EXPECT_EQ(records[0].priority, LOG_ERR);
  // The "%@" arrives as written, which shows the text is never run through a formatter.
  EXPECT_EQ(records[0].text, "lost %@");  // data, not a format
  EXPECT_EQ(records[1].category, "");
  EXPECT_EQ(records[1].priority, LOG_NOTICE);
}

TEST(SystemLogTest, DisabledTypesWriteNothing) {
  ScopedSystemLogCapture capture;
  capture.SetTypeEnabled(OSLogType::kDebug, false);
  const UnifiedLog log("s", "c");
  EXPECT_FALSE(log.IsTypeEnabled(OSLogType::kDebug));
  EXPECT_TRUE(log.IsTypeEnabled(OSLogType::kInfo));
  log.Write(OSLogType::kDebug, "dropped");
  // SystemLog is filtered by the same flags; LOG_DEBUG maps to kDebug, so this line is dropped as
  // well.
  SystemLog(LOG_DEBUG, "dropped too");
  log.Write(OSLogType::kInfo, "kept");
  EXPECT_THAT(capture.texts(), ElementsAre("kept"));
}

TEST(SystemLogTest, SyslogLinesHaveNoSubsystem) {
  ScopedSystemLogCapture capture;
  SystemLog(LOG_NOTICE, "ZarnLog: I0101 line\n");
  const std::vector<SystemLogRecord> records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].subsystem, "");
  EXPECT_EQ(records[0].category, "");
  EXPECT_EQ(records[0].type, OSLogType::kDefault);
  EXPECT_EQ(records[0].text, "ZarnLog: I0101 line\n");
}

TEST(SystemLogTest, InnermostCaptureTakesTheLinesUntilItEnds) {
  ScopedSystemLogCapture outer;
  {
    ScopedSystemLogCapture inner;
    SystemLog(LOG_INFO, "inner");
    EXPECT_THAT(inner.texts(), ElementsAre("inner"));
  }
  SystemLog(LOG_INFO, "outer");
  // The outer capture got nothing while the inner one was installed, and it takes lines again once
  // the inner one is gone.
  EXPECT_THAT(outer.texts(), ElementsAre("outer"));
}

TEST(SystemLogTest, ConcurrentWritersLoseNoLine) {
  ScopedSystemLogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      const UnifiedLog log("s", std::to_string(t));
      for (int i = 0; i < 100; ++i) log.Write(OSLogType::kInfo, "line");
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 8 threads times 100 lines makes 800 records; a lost push_back would show up as a smaller
  // count.
  EXPECT_EQ(capture.records().size(), 800u);
}

// The real backend: in a child with a mount namespace of its own, a datagram
// socket takes the place of /dev/log and receives what syslog(3) sends.
TEST(SystemLogTest, SyslogBackendSendsTheLineToTheSystemLogSocket) {
  // The work runs in a child so that unshare and the mounts never touch the test process itself.
  const vt_testing::ChildResult child = vt_testing::RunInChild([](int out) {
    auto report = [out](const std::string& text, int status) {
      (void)!write(out, text.data(), text.size());
      return status;
    };
    // Exit status 2 together with a message marks a skip, which the parent reads below, when the
    // environment lacks the needed privileges.
    if (unshare(CLONE_NEWNS) != 0) return report("skip: no mount namespace", 2);
    // Making the whole mount tree private keeps the tmpfs over /dev from reaching the parent's
    // namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0) {
      return report("skip: cannot mount", 2);
    }
    const int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&address),
                         sizeof(address)) != 0) {
      return report("skip: cannot bind /dev/log", 2);
    }
    closelog();  // a connection inherited from the parent would bypass it
    UnifiedLog("com.vantor.test", "Net").Write(OSLogType::kError, "it broke");
    char buffer[1024];
    // A non-blocking receive is enough because syslog(3) has already sent the datagram by the time
    // Write returns; if nothing arrived, the report is "nothing" and the assertions below fail.
    const ssize_t n = recv(sock, buffer, sizeof(buffer), MSG_DONTWAIT);
    return report(
        n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "nothing", 0);
  });
  const std::string& received = child.report;
  ASSERT_NE(child.exit_code, -1);
  if (child.exit_code == 2) GTEST_SKIP() << received;
  // "<11>" is the user facility (8) at LOG_ERR (3).
  EXPECT_THAT(received, ::testing::StartsWith("<11>"));
  // The syslog backend puts "[subsystem:category] " before the text, which the parent finds inside
  // the raw datagram.
  EXPECT_THAT(received, ::testing::HasSubstr("[com.vantor.test:Net] it broke"));
}

}  // namespace
}  // namespace platform
