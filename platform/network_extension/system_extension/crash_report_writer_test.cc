#include "platform/network_extension/system_extension/crash_report_writer.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/attributes.h"
#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/file_manager.h"
#include "testing/file_contents.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

using ::testing::HasSubstr;

// The lines after "Thread <n> Crashed:" that name a frame
// ("<image>(<symbol>+<offset>)[<address>]"); the last is cut when it has no
// newline.
std::vector<std::string> FrameLines(const std::string& report) {
  std::vector<std::string> frames;
  bool crashed = false;
  for (absl::string_view line : absl::StrSplit(report, '\n')) {
    if (crashed && absl::EndsWith(line, "]") &&
        line.find("[0x") != absl::string_view::npos) {
      frames.emplace_back(line);
    }
    crashed = crashed || (absl::StartsWith(line, "Thread ") &&
                          absl::EndsWith(line, " Crashed:"));
  }
  return frames;
}

// Never reached: the recursion below only ends by overflowing the stack.
volatile int stop_at_depth = -1;

// Recursion the optimiser cannot make a loop of: each frame's buffer is
// handed down and read again after the call returns.
ABSL_ATTRIBUTE_NOINLINE int Recurse(int depth, volatile char* caller) {
  volatile char frame[256];
  frame[0] = caller[0];
  if (depth == stop_at_depth) return frame[0];
  return Recurse(depth + 1, frame) + frame[0];
}

void OverflowTheStack() {
  volatile char root[1] = {1};
  volatile int sink = Recurse(0, root);
  (void)sink;
}

// A write to a page that may not be touched.
void Fault() {
  void* page =
      mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

class CrashReportWriterTest : public ::testing::Test {
 protected:
  // Runs `crash` in a child that writes its crash reports into the folder;
  // how the child ended.
  vt_testing::ChildResult CrashInChild(const std::function<void()>& crash) {
    return vt_testing::RunInChild([&](int) {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (!InstallCrashReportWriter(folder_, {"Tunnelex", "com.test.ext", "7"})
               .ok()) {
        return 2;
      }
      crash();
      return 0;
    });
  }
  // Empties the folder, runs `crash` in a child and checks that the child
  // still died of it (a sanitizer's own handler reports and exits).
  void CrashAlone(const std::function<void()>& crash) {
    FileManager::defaultManager().removeItemAtPath(folder_);
    const vt_testing::ChildResult child = CrashInChild(crash);
    EXPECT_TRUE(child.signal != 0 || child.exit_code != 0) << child.exit_code;
    EXPECT_NE(child.exit_code, 2);
  }
  // The text of the one report in the folder; empty, and a failure, when
  // there is not exactly one.
  std::string OneReport() const {
    const std::vector<std::string> reports = Reports();
    EXPECT_EQ(reports.size(), 1u);
    if (reports.size() != 1) return "";
    return vt_testing::ReadFile(folder_ + "/" + reports[0]);
  }
  std::vector<std::string> Reports() const {
    std::vector<std::string> names;
    FileManager::defaultManager().contentsOfDirectoryAtPath(folder_, &names);
    return names;
  }

  vt_testing::ScopedTempDir temp_;
  const std::string folder_ = temp_.Child("Library/Logs/DiagnosticReports");
};

TEST_F(CrashReportWriterTest, AFatalSignalLeavesOneReport) {
  struct Case {
    const char* name;
    std::function<void()> crash;
    const char* signal_name;
  };
  const Case cases[] = {
      {"sent by another process", [] { kill(getpid(), SIGSEGV); }, "SIGSEGV"},
      {"a fault", Fault, "SIGSEGV"},
      {"abort", [] { abort(); }, "SIGABRT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrashAlone(c.crash);
    const std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0], ::testing::MatchesRegex(
                                "Tunnelex-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}"
                                "\\.crash"));
    const std::string path = folder_ + "/" + reports[0];
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string report = vt_testing::ReadFile(path);
    EXPECT_THAT(report, HasSubstr("Identifier:            com.test.ext\n"));
    EXPECT_THAT(report, HasSubstr("Version:               7\n"));
    EXPECT_THAT(report, HasSubstr(std::string("Exception Type:        ") +
                                  c.signal_name + "\n"));
    EXPECT_THAT(report, ::testing::ContainsRegex("Thread [0-9]+ Crashed:\n"));
  }
}

TEST_F(CrashReportWriterTest, CrashesInTheSameSecondGetReportsOfTheirOwn) {
  for (int i = 0; i < 3; ++i) CrashInChild([] { kill(getpid(), SIGBUS); });
  EXPECT_EQ(Reports().size(), 3u);
}

TEST_F(CrashReportWriterTest, AStopSignalIsNoCrash) {
  const vt_testing::ChildResult child =
      CrashInChild([] { kill(getpid(), SIGTERM); });
  EXPECT_EQ(child.signal, SIGTERM);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(CrashReportWriterTest, AStackOverflowLeavesAReportWithItsFrames) {
  struct Case {
    const char* name;
    std::function<void()> crash;
  };
  const Case cases[] = {
      {"on the main thread", OverflowTheStack},
      {"on a dispatch queue's thread",
       [] {
         SerialQueue::Create("test.overflow")->AsyncAndWait(OverflowTheStack);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrashAlone(c.crash);
    const std::string report = OneReport();
    EXPECT_THAT(report, HasSubstr("Exception Type:        SIGSEGV\n"));
    // Past the handler's own frames, into the recursion.
    EXPECT_GE(FrameLines(report).size(), 10u) << report;
  }
}

TEST_F(CrashReportWriterTest, TwoThreadsFaultingTogetherLeaveOneWholeReport) {
  // Every round is a new race: which thread writes, and how far it got when
  // the other faulted.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    FileManager::defaultManager().removeItemAtPath(folder_);
    CrashInChild([] {
      std::atomic<int> ready{0};
      auto fault_with_the_other = [&] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        Fault();
      };
      std::thread one(fault_with_the_other), two(fault_with_the_other);
      one.join();
      two.join();
    });
    const std::string report = OneReport();
    EXPECT_TRUE(absl::EndsWith(report, "\n")) << report;
    EXPECT_GE(FrameLines(report).size(), 4u) << report;
  }
}

TEST_F(CrashReportWriterTest, AReportThatCannotBeWrittenWholeIsRemoved) {
  // Crashes the same way, with the reports' size limited to `limit`.
  auto crash_with_limit = [this](rlim_t limit) {
    CrashInChild([limit] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit file_size{limit, limit};
      setrlimit(RLIMIT_FSIZE, &file_size);
      kill(getpid(), SIGSEGV);
    });
  };
  crash_with_limit(RLIM_INFINITY);
  const std::string whole = OneReport();
  ASSERT_GE(FrameLines(whole).size(), 2u) << whole;
  const std::string last_frame = FrameLines(whole).back();
  ASSERT_GT(last_frame.size(), 16u);

  struct Case {
    const char* name;
    rlim_t limit;
  };
  const Case cases[] = {
      {"nothing fits", 0},
      {"the header is cut", 64},
      // Cut inside the last frame's line, so that only that line is short.
      {"the last frame is cut", whole.size() - last_frame.size() / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileManager::defaultManager().removeItemAtPath(folder_);
    crash_with_limit(c.limit);
    EXPECT_THAT(Reports(), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace platform
