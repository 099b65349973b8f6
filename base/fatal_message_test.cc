// Keeping the fatal log message and printing it again, as a failure-signal
// handler does after its report.

#include "base/fatal_message.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/match.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

void WriteRaw(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

// A SIGABRT handler in the manner of the failure handler's last steps: it
// prints the kept message again between markers, and the dying flag.
void ReprintAndDie(int) {
  WriteRaw("<reprint>");
  base_logging::logging_internal::ReprintFatalMessage();
  WriteRaw("</reprint>");
  WriteRaw(base::ProcessIsDying() ? "dying\n" : "not dying\n");
  signal(SIGABRT, SIG_DFL);
  raise(SIGABRT);
}

// The first line of stderr that contains `needle` (without its newline).
std::string LineWith(const std::string& err, const std::string& needle) {
  const size_t at = err.find(needle);
  if (at == std::string::npos) return "";
  const size_t start =
      err.rfind('\n', at) == std::string::npos ? 0 : err.rfind('\n', at) + 1;
  return err.substr(start, err.find('\n', at) - start);
}

std::string Reprinted(const std::string& err) {
  const size_t start = err.find("<reprint>");
  const size_t end = err.find("</reprint>");
  if (start == std::string::npos || end == std::string::npos) return "<none>";
  return err.substr(start + 9, end - start - 9);
}

// Matches stderr where the reprint is the first `kept` characters of the
// message line that holds `needle`, then a newline, and the process was marked
// as dying.
testing::Matcher<const std::string&> ReprintsMessageLine(
    const std::string& needle, size_t kept) {
  return testing::Truly([needle, kept](const std::string& err) {
    const std::string line = LineWith(err, needle);
    return !line.empty() && absl::StartsWith(line, "F") &&
           Reprinted(err) == line.substr(0, kept) + "\n" &&
           absl::StrContains(err, "</reprint>dying\n");
  });
}

TEST(FatalMessageTest, NothingIsKeptWhileTheProcessLives) {
  EXPECT_FALSE(base::ProcessIsDying());
  testing::internal::CaptureStderr();
  base_logging::logging_internal::ReprintFatalMessage();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FatalMessageDeathTest, ShortMessageIsReprintedWhole) {
  EXPECT_DEATH(
      {
        signal(SIGABRT, ReprintAndDie);
        LOG(FATAL) << "short and fatal";
      },
      ReprintsMessageLine("] short and fatal", std::string::npos));
}

TEST(FatalMessageDeathTest, LongMessageIsCutTo510Characters) {
  const std::string long_text(600, 'x');
  EXPECT_DEATH(
      {
        signal(SIGABRT, ReprintAndDie);
        LOG(FATAL) << long_text;
      },
      testing::AllOf(ReprintsMessageLine(long_text, 510),
                     testing::Truly([](const std::string& err) {
                       return Reprinted(err).size() == 511;
                     })));
}

TEST(FatalMessageDeathTest, MessageEndingInANewlineGetsNoSecondOne) {
  EXPECT_DEATH(
      {
        signal(SIGABRT, ReprintAndDie);
        LOG(FATAL) << "ends in a newline\n";
      },
      testing::Truly([](const std::string& err) {
        const std::string reprint = Reprinted(err);
        return absl::EndsWith(reprint, "] ends in a newline\n") &&
               !absl::EndsWith(reprint, "\n\n");
      }));
}

TEST(FatalMessageDeathTest, FailedCheckIsKeptToo) {
  EXPECT_DEATH(
      {
        signal(SIGABRT, ReprintAndDie);
        CHECK_EQ(1 + 1, 3) << "arithmetic";
      },
      ReprintsMessageLine("Check failed: 1 + 1 == 3 (2 vs. 3) arithmetic",
                          std::string::npos));
}

}  // namespace
