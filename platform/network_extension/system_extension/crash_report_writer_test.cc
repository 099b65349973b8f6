#include "platform/network_extension/system_extension/crash_report_writer.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/file_manager.h"
#include "testing/file_contents.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

using ::testing::HasSubstr;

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
      {"a fault",
       [] {
         void* page =
             mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         *static_cast<volatile int*>(page) = 1;
       },
       "SIGSEGV"},
      {"abort", [] { abort(); }, "SIGABRT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileManager::defaultManager().removeItemAtPath(folder_);
    const vt_testing::ChildResult child = CrashInChild(c.crash);
    // It still dies of it (a sanitizer's own handler reports and exits).
    EXPECT_TRUE(child.signal != 0 || child.exit_code != 0) << child.exit_code;
    EXPECT_NE(child.exit_code, 2);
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

}  // namespace
}  // namespace platform
