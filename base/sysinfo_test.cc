// System and process information: the kernel-version parse, the limit on
// "not supported" messages, map lines, CPU count and the mappings of the
// program's images.

#include "base/sysinfo.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

using base::internal::ParseKernelVersionString;

// One table row: the gtest name, the text to parse, whether parsing succeeds and, if so, the
// expected numbers.
struct KernelCase {
  const char* name;
  const char* text;
  bool ok;
  KernelVersion version;
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

class KernelVersionTest : public testing::TestWithParam<KernelCase> {};

bool SameVersion(const KernelVersion& a, const KernelVersion& b) {
  return a.major == b.major && a.minor == b.minor && a.revision == b.revision &&
         a.patch == b.patch && a.patch_minor == b.patch_minor;
}

TEST_P(KernelVersionTest, Parses) {
  const KernelCase& c = GetParam();
  // Starts from all -1 so that fields the text does not set stay -1, as in the expected {6, 1, 0,
  // -1, -1} of ThreeNumbers.
  KernelVersion version = kDefaultKernelVersion;
  EXPECT_EQ(ParseKernelVersionString(c.text, &version), c.ok);
  if (c.ok) {
    EXPECT_TRUE(SameVersion(version, c.version))
        << version.major << "." << version.minor << "." << version.revision
        << " #" << version.patch << "." << version.patch_minor;
  }
}

TEST_P(KernelVersionTest, ReadFromAFile) {
  const KernelCase& c = GetParam();
  vt_testing::ScopedTempDir dir;
  const std::string path = dir.path() + "/version";
  // The second line checks that only the first line of the file is read.
  std::ofstream(path) << c.text << "\nsecond line 9.9.9\n";
  const base::internal::KernelVersionInfo info =
      base::internal::ReadAndParseKernelVersionString(path.c_str());
  // The newline read with the first line stays in text.
  EXPECT_EQ(info.text, std::string(c.text) + "\n");
  KernelVersion version;
  EXPECT_EQ(base::internal::GetKernelVersionIfValid(info, &version), c.ok);
  if (c.ok) {
    EXPECT_TRUE(SameVersion(version, c.version));
  } else {
    // A failed parse resets the numbers to the default, whatever was partly read.
    EXPECT_TRUE(SameVersion(info.version, kDefaultKernelVersion));
  }
}

// "#1 SMP" gives patch 1 with patch_minor 0, "#12.3" gives 12 and 3, "#DEV" and "#gg" give patch 0
// with patch_minor left -1, and "5.1.-2" fails on its negative revision.
INSTANTIATE_TEST_SUITE_P(
    Table, KernelVersionTest,
    testing::Values(
        KernelCase{"TwoNumbersAndPatch",
                   "Linux version 5.10 (x) #1 SMP",
                   true,
                   {5, 10, 0, 1, 0}},
        KernelCase{"ThreeNumbers",
                   "Linux version 6.1.0-18-amd64 (gcc)",
                   true,
                   {6, 1, 0, -1, -1}},
        KernelCase{"PatchWithMinor",
                   "Linux version 4.19.2 #12.3 SMP",
                   true,
                   {4, 19, 2, 12, 3}},
        KernelCase{"DevPatch",
                   "Linux version 5.4.1 #DEV build",
                   true,
                   {5, 4, 1, 0, -1}},
        KernelCase{
            "GgPatch", "Linux version 5.4.1 #gg-7", true, {5, 4, 1, 0, -1}},
        KernelCase{"UnknownPatch", "Linux version 5.4.1 #abc", false, {}},
        KernelCase{"NoBlankBeforeDot", "5.10.1", false, {}},
        KernelCase{"NoDot", "Linux version five", false, {}},
        KernelCase{"OneNumber", "Linux version 5.x", false, {}},
        KernelCase{"NegativeRevision", "Linux version 5.1.-2", false, {}}),
    [](const testing::TestParamInfo<KernelCase>& info) {
      // The row name becomes the test name suffix.
      return std::string(info.param.name);
    });

TEST(KernelVersionTest, UnparsableTextIsLogged) {
  vt_testing::ScopedTempDir dir;
  const std::string path = dir.path() + "/version";
  // Has no '.', so the parse fails and the failure is logged once.
  std::ofstream(path) << "nothing here\n";
  vt_testing::ScopedLogCapture logs;
  base::internal::ReadAndParseKernelVersionString(path.c_str());
  EXPECT_EQ(logs.Count("Failed to parse version string read from " + path +
                       ": nothing here"),
            1);
}

TEST(KernelVersionTest, MissingFileFallsBackOnUname) {
  // An unopenable path makes the parser read uname instead.
  const base::internal::KernelVersionInfo info =
      base::internal::ReadAndParseKernelVersionString("/nonexistent/version");
  EXPECT_THAT(info.text, testing::StartsWith("Linux version "));
  EXPECT_GE(info.version.major, 2);
}

TEST(KernelVersionTest, ThisMachine) {
  KernelVersion version;
  EXPECT_TRUE(GetKernelVersion(&version));
  EXPECT_GE(version.major, 2);
  EXPECT_THAT(GetKernelVersionString(), testing::StartsWith("Linux version"));
}

// Restarts one character after each match, so overlapping matches count too.
int Occurrences(const std::string& text, const std::string& piece) {
  int count = 0;
  for (size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

TEST(NotSupportedTest, EachMessageAtMostThreeTimes) {
  // Raw log lines: they go to stderr only.
  testing::internal::CaptureStderr();
  // Five calls each, but the counters never reset, so the expected three holds only if nothing
  // earlier in this process called FreeMem or NumOpenFDs.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(FreeMem(), -1);
    EXPECT_EQ(NumOpenFDs(), -1);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Occurrences(err, "FreeMem(): OS not supported"), 3);
  EXPECT_EQ(Occurrences(err, "NumOpenFDs: OS not supported"), 3);
}

TEST(NotSupportedTest, FixedAnswers) {
  base::MemoryStats stats;
  stats.resident_bytes = 7;
  EXPECT_FALSE(GetMemoryStats(0, &stats));
  // GetMemoryStats does not touch stats, so the 7 survives.
  EXPECT_EQ(stats.resident_bytes, 7);
  EXPECT_TRUE(
      GetMemoryStatsForExport(&stats, absl::ToUnixSeconds(absl::Now()) + 100));
  EXPECT_EQ(stats.resident_bytes, 0);
  // Bound 0 is already past: false, with stats left zero from the call before.
  EXPECT_FALSE(GetMemoryStatsForExport(&stats, 0));
  EXPECT_EQ(GetProcessThreadCount(0), -1);
  EXPECT_EQ(SystemLoadAverage(), 0.0);
  // -1 is what MemoryUsage(0) returns and the cache stores.
  EXPECT_EQ(MemoryUsageForExport(), -1);
  EXPECT_EQ(ProcessExePath(0), "");
  EXPECT_EQ(base::CPUUsage(getpid()), absl::ZeroDuration());
  EXPECT_EQ(GetIdleTime(), -1.0);
  EXPECT_TRUE(HasPosixThreads());
}

TEST(SysinfoTest, ProcessQueries) {
  EXPECT_GT(PhysicalMem(), 0);
  // The second call returns the kept value.
  EXPECT_EQ(PhysicalMem(), PhysicalMem());
  EXPECT_GT(base::CPUUsage(), absl::ZeroDuration());
  EXPECT_GT(base::ThreadCPUUsage(), absl::ZeroDuration());
  const absl::Time started = base::ProcessStartTime();
  EXPECT_LE(started, absl::Now());
  EXPECT_GT(started, absl::Now() - absl::Hours(1));
  EXPECT_GT(BootTime(), 0);
  // The process cannot have started before the machine booted.
  EXPECT_LE(BootTime(), absl::ToUnixSeconds(started));
  EXPECT_FALSE(ProcessName(0).empty());
  EXPECT_EQ(ProcessName(0), ProcessName(getpid()));
  EXPECT_EQ(DescribeErr(2), "No such file or directory [2]");
  // -2147483647 is the failure value of Nice.
  EXPECT_NE(Nice(), -2147483647);
  EXPECT_FALSE(IsDebuggerAttached());
}

TEST(SysinfoTest, UptimeCountsFromTheStartUpTimer) {
  // Must run before GetInitVantorTime, whose CHECK aborts otherwise.
  const absl::Time start = base::internal::StartUpWallTimer();
  EXPECT_EQ(GetInitVantorTime(), start);
  EXPECT_GE(GetUptime(), absl::ZeroDuration());
}

TEST(SysinfoTest, AvailableCpusFromTheEnvironment) {
  struct Case {
    const char* value;
    bool from_env;
  };
  // "3" is taken from the environment; "0" and "-2" are not above 0 and "abc" is not a number, so
  // those rows expect the machine count.
  for (const Case& c : {Case{"3", true}, Case{"0", false}, Case{"-2", false},
                        Case{"abc", false}}) {
    // Each row runs in a child process, so the once-read static inside AvailableCPUs starts fresh;
    // setting NPROC to 5 afterwards shows the first answer is kept.
    EXPECT_EXIT(
        {
          setenv("NPROC", c.value, 1);
          const int first = base::AvailableCPUs();
          setenv("NPROC", "5", 1);
          const bool kept = base::AvailableCPUs() == first;
          _exit(kept && (first == 3) == c.from_env ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << c.value;
  }
}

TEST(ProcMapsIteratorTest, FormatLine) {
  char line[128];
  // Null flags give "---p", dev 0x0803 gives 08:03 and inode 5 is padded to 11 columns.
  int n = ProcMapsIterator::FormatLine(line, sizeof(line), 0x1000, 0x2000,
                                       nullptr, 0x10, 5, "/lib/x.so", 0x0803);
  EXPECT_EQ(std::string(line, n),
            "00001000-00002000 ---p 00000010 08:03 5           /lib/x.so\n");
  n = ProcMapsIterator::FormatLine(line, sizeof(line), 0x1000, 0x2000, "rw", 0,
                                   0, "", 0);
  EXPECT_THAT(std::string(line, n), testing::HasSubstr(" rw-p "));
  n = ProcMapsIterator::FormatLine(line, sizeof(line), 0x1000, 0x2000, "r-xp",
                                   0, 0, "", 0);
  EXPECT_THAT(std::string(line, n), testing::HasSubstr(" r-xp "));
  // Twenty characters cannot hold the line, so 0 comes back.
  EXPECT_EQ(ProcMapsIterator::FormatLine(line, 20, 0x1000, 0x2000, "r-xp", 0, 0,
                                         "/lib/x.so", 0),
            0);
}

// Its address must fall inside one of the reported segments.
int AFunctionOfThisProgram() { return 1; }

TEST(ProcMapsIteratorTest, FindsThisProgramsCode) {
  ProcMapsIterator::Buffer buffer;
  // A caller-owned buffer, which the iterator does not delete.
  ProcMapsIterator it(0, &buffer);
  EXPECT_TRUE(it.Valid());
  const uint64_t code = reinterpret_cast<uint64_t>(&AFunctionOfThisProgram);
  uint64_t start, end;
  char* flags;
  char* file;
  bool found = false;
  int count = 0;
  while (it.Next(&start, &end, &flags, nullptr, nullptr, &file)) {
    ++count;
    EXPECT_STREQ(flags, "r-xp");
    EXPECT_LE(start, end);
    if (start <= code && code < end) {
      found = true;
      // The segment holding this program's function must carry an absolute path.
      EXPECT_EQ(file[0], '/') << file;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_GT(count, 2);
  // After the last segment the iterator stays exhausted, and null outputs are accepted.
  EXPECT_FALSE(it.Next(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
