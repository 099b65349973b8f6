/*
 * Each test installs hooks and logs inside an EXPECT_EXIT child process, because each hook can be
 * installed once per process. The child reports what the hooks saw through its exit status, and
 * the parent matches its standard error against a regular expression. The filter writes a prefix,
 * the abort hook prints the prefix and the text apart, and the internal log function records its
 * message.
 */
#include "compat/absl_adapters/raw_logging.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gtest/gtest.h"

namespace {

// What the hooks saw, in the child process of each test. Plain globals: hooks
// may neither allocate nor lock.
int filter_calls = 0;
// Set by the hooks in the child and read there before it exits.
absl::LogSeverity filter_severity = absl::LogSeverity::kInfo;
int filter_line = 0;
bool filter_keeps = true;
absl::LogSeverity internal_severity = absl::LogSeverity::kInfo;
std::string internal_message;

// Records the call, writes "PREFIX> " (8 bytes) at *buf and moves *buf and *buf_size past it. Its
// return value, filter_keeps, decides whether abseil writes the line.
bool Filter(absl::LogSeverity severity, const char*, int line, char** buf,
            int* buf_size) {
  ++filter_calls;
  filter_severity = severity;
  filter_line = line;
  const int written =
      std::snprintf(*buf, static_cast<size_t>(*buf_size), "PREFIX> ");
  *buf += written;
  *buf_size -= written;
  return filter_keeps;
}

void OnAbort(const char*, int, const char* buf_start, const char* prefix_end,
             const char* buf_end) {
  // Prints the bytes from buf_start to prefix_end, then the text from prefix_end without its final
  // newline, each in brackets, so the parent's pattern can match them separately.
  const char kSaw[] = "abort hook saw prefix [";
  absl_adapters::WriteToStderrSignalSafe(kSaw);
  absl_adapters::WriteToStderrSignalSafe(absl::string_view(
      buf_start, static_cast<size_t>(prefix_end - buf_start)));
  absl_adapters::WriteToStderrSignalSafe("] and text [");
  // The line ends with a newline and the terminating zero.
  absl_adapters::WriteToStderrSignalSafe(
      absl::string_view(prefix_end, std::strlen(prefix_end) - 1));
  absl_adapters::WriteToStderrSignalSafe("]\n");
  (void)buf_end;
  // Exits with status 7 before abseil can abort, which is how the test knows the hook ran.
  _exit(7);
}

// Keeps the severity and message for the child's exit check.
void Internal(absl::LogSeverity severity, const char*, int,
              const std::string& message) {
  internal_severity = severity;
  internal_message = message;
}

// The filter decides whether a line is written and writes its prefix; abseil
// adds the text and a newline.
TEST(RawLoggingAdapterTest, FilterHookPrefixesOrSuppressesTheLine) {
  struct Case {
    bool keep;
    const char* expected_stderr;
  };
  // With keep true, stderr is exactly the prefix, the text and a newline; with keep false, it is
  // empty.
  for (const Case& c : {Case{true, "^PREFIX> value 7\n$"}, Case{false, "^$"}}) {
    SCOPED_TRACE(c.keep);
    EXPECT_EXIT(
        {
          filter_keeps = c.keep;
          absl_adapters::SetRawLogFilterAndPrefixHook(Filter);
          const int line = __LINE__ + 1;
          ABSL_RAW_LOG(WARNING, "value %d", 7);
          const bool saw = filter_calls == 1 &&
                           filter_severity == absl::LogSeverity::kWarning &&
                           filter_line == line;
          std::exit(saw ? 0 : 1);
        },
        testing::ExitedWithCode(0), c.expected_stderr);
  }
}

// A FATAL line (and a failed ABSL_RAW_CHECK) reaches the abort hook with the
// prefix and the text apart.
TEST(RawLoggingAdapterTest, FatalLinesReachTheAbortHook) {
  // The first child installs both hooks; the second installs only the abort hook, so its pattern
  // checks only the text.
  EXPECT_EXIT(
      {
        absl_adapters::SetRawLogFilterAndPrefixHook(Filter);
        absl_adapters::SetRawLogAbortHook(OnAbort);
        ABSL_RAW_LOG(FATAL, "fatal %s", "text");
      },
      testing::ExitedWithCode(7),
      "abort hook saw prefix \\[PREFIX> \\] and text \\[fatal text\\]");
  // A failed ABSL_RAW_CHECK logs "Check <condition> failed: <message>", where the condition is
  // spelled as written, here the variable name "condition".
  EXPECT_EXIT(
      {
        absl_adapters::SetRawLogAbortHook(OnAbort);
        const bool condition = false;
        ABSL_RAW_CHECK(condition, "explained");
      },
      testing::ExitedWithCode(7),
      "and text \\[Check condition failed: explained\\]");
}

TEST(RawLoggingAdapterTest, InternalLogReachesTheInstalledFunction) {
  // ERROR is not FATAL, so the child goes on to its own exit check.
  EXPECT_EXIT(
      {
        absl_adapters::SetInternalLogFunction(Internal);
        ABSL_INTERNAL_LOG(ERROR, "from abseil");
        std::exit(internal_severity == absl::LogSeverity::kError &&
                          internal_message == "from abseil"
                      ? 0
                      : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(RawLoggingAdapterTest, WritesToStderrAsIs) {
  // The anchored pattern shows that no newline is added and that the second write stops after 13
  // bytes, at "two calls and".
  EXPECT_EXIT(
      {
        absl_adapters::WriteToStderrSignalSafe("no newline, ");
        absl_adapters::WriteToStderrSignalSafe(
            absl::string_view("two calls and a cut", 13));
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^no newline, two calls and$");
}

}  // namespace
