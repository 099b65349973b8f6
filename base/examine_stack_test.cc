// Stack dumps: the text, the line formats, the frame limits, and the capture
// from a signal handler.

#include "base/examine_stack.h"

#include <signal.h>
#include <ucontext.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "absl/debugging/internal/examine_stack.h"
#include "absl/debugging/stacktrace.h"
#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/log/internal/globals.h"
#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Frame lines of a dump, without "PC:" and "... and at least" lines.
std::vector<std::string> FrameLines(const std::string& dump) {
  std::vector<std::string> frames;
  for (absl::string_view line : absl::StrSplit(dump, '\n', absl::SkipEmpty())) {
    if (absl::StartsWith(line, "    @ ") && !absl::StrContains(line, "..."))
      frames.emplace_back(line);
  }
  return frames;
}

volatile int g_depth_sink = 0;

// Recurses `depth` times, then calls `leaf`; not inlined and not a tail call,
// so that every level is a frame.
template <typename Leaf>
[[gnu::noinline]] void Recurse(int depth, const Leaf& leaf) {
  if (depth > 0) {
    Recurse(depth - 1, leaf);
  } else {
    leaf();
  }
  g_depth_sink = g_depth_sink + 1;
}

[[gnu::noinline]] std::string TraceFromNamedFunction() {
  std::string trace = base::CurrentStackTrace();
  g_depth_sink = g_depth_sink + 1;
  return trace;
}

TEST(CurrentStackTraceTest, StartsWithItsTitleAndTheCaller) {
  const std::string trace = TraceFromNamedFunction();
  EXPECT_THAT(trace, StartsWith("Stack trace:\n"));
  const std::vector<std::string> frames = FrameLines(trace);
  ASSERT_GE(frames.size(), 3u) << trace;
  // The first frame is the function that asked, not the dumping machinery.
  EXPECT_THAT(frames[0], HasSubstr("TraceFromNamedFunction")) << trace;
  EXPECT_THAT(trace, HasSubstr("StartsWithItsTitleAndTheCaller"));
}

TEST(CurrentStackTraceTest, RespectsTheFrameLimitAndSymbolizationFlags) {
  absl::FlagSaver saver;
  absl::SetFlag(&FLAGS_dump_stack_frames_limit, 5);
  std::string trace;
  Recurse(30, [&] { trace = base::CurrentStackTrace(); });
  EXPECT_EQ(FrameLines(trace).size(), 5u) << trace;

  absl::SetFlag(&FLAGS_symbolize_stacktrace, false);
  Recurse(30, [&] { trace = base::CurrentStackTrace(); });
  for (const std::string& line : FrameLines(trace)) {
    EXPECT_THAT(line, MatchesRegex("    @ +0x[0-9a-f]+")) << trace;
  }
}

TEST(StackFlagsTest, UpdatesReachTheLoggingLibrary) {
  absl::FlagSaver saver;
  EXPECT_EQ(absl::log_internal::MaxFramesInLogStackTrace(), 128);
  EXPECT_TRUE(absl::log_internal::ShouldSymbolizeLogStackTrace());
  absl::SetFlag(&FLAGS_dump_stack_frames_limit, 12);
  absl::SetFlag(&FLAGS_symbolize_stacktrace, false);
  EXPECT_EQ(absl::log_internal::MaxFramesInLogStackTrace(), 12);
  EXPECT_FALSE(absl::log_internal::ShouldSymbolizeLogStackTrace());
}

TEST(StackFlagsTest, RegisteredWithTheirDefaults) {
  EXPECT_FALSE(absl::GetFlag(FLAGS_dump_all_maps_on_failure));
  EXPECT_TRUE(absl::GetFlag(FLAGS_symbolize_stacktrace));
  EXPECT_FALSE(absl::GetFlag(FLAGS_skip_address_map));
  EXPECT_EQ(absl::GetFlag(FLAGS_dump_stack_frames_limit), 128);
}

[[gnu::noinline]] void KnownFunction() { g_depth_sink = g_depth_sink + 1; }

TEST(DumpPCAndStackTraceTest, OneLinePerAddressInTheFixedFormat) {
  // Addresses inside the function, as real frames hold: the byte before is
  // looked up first, and the byte before an entry point is another function's.
  void* const inside =
      reinterpret_cast<char*>(reinterpret_cast<void*>(&KnownFunction)) + 1;
  void* const nowhere = reinterpret_cast<void*>(0x10);
  void* frames[] = {inside, nowhere};
  std::string dump;
  base::DumpPCAndStackTrace(inside, frames, 2, base::DebugWriteToString, &dump);
  const std::vector<std::string> lines = absl::StrSplit(dump, '\n');
  ASSERT_EQ(lines.size(), 4u) << dump;  // Three lines and the empty rest.
  char address[32];
  std::snprintf(address, sizeof(address), "%18p", inside);
  EXPECT_THAT(lines[0], StartsWith(std::string("    @ ") + address + "  "));
  EXPECT_THAT(lines[0], HasSubstr("KnownFunction"));
  EXPECT_THAT(lines[1], HasSubstr("KnownFunction"));
  EXPECT_EQ(lines[2], "    @               0x10  (unknown)");

  absl::FlagSaver saver;
  absl::SetFlag(&FLAGS_symbolize_stacktrace, false);
  dump.clear();
  base::DumpPCAndStackTrace(nullptr, frames + 1, 1, base::DebugWriteToString,
                            &dump);
  EXPECT_EQ(dump, "    @               0x10\n");
}

TEST(SavedStackTraceTest, KeepsAtMost32FramesFromTheCaller) {
  base::SavedStackTrace saved;
  Recurse(50, [&] { saved = base::SavedStackTrace::CreateCurrent(0); });
  EXPECT_EQ(saved.depth, base::SavedStackTrace::kMaxFrames);
  std::string dump;
  base::DumpPCAndStackTrace(nullptr, saved.frames, 1, base::DebugWriteToString,
                            &dump);
  // The innermost frame is the lambda that asked (inside Recurse): gcc names
  // it "{lambda()#1}", clang "$_2::operator()".
  EXPECT_THAT(dump, testing::AnyOf(HasSubstr("lambda"), HasSubstr("operator()"),
                                   HasSubstr("Recurse")))
      << dump;
}

TEST(WritersTest, EachDestinationGetsTheText) {
  std::ostringstream stream;
  base::DebugWriteToStream("to a stream", &stream);
  EXPECT_EQ(stream.str(), "to a stream");

  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  base::DebugWriteToFile("to a file", file);
  std::rewind(file);
  char read_back[32] = {};
  ASSERT_NE(std::fgets(read_back, sizeof(read_back), file), nullptr);
  std::fclose(file);
  EXPECT_STREQ(read_back, "to a file");

  testing::internal::CaptureStderr();
  base::DebugWriteToStderr("to stderr\n", nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");

  std::string text;
  base::DumpRegisterContext(nullptr, base::DebugWriteToString, &text);
  base::DumpAddressMap(base::DebugWriteToString, &text);
  EXPECT_EQ(text, "Register dump on this platform in not yet supported\n");
  EXPECT_EQ(base::GetSP(nullptr), nullptr);
}

// What the SIGUSR1 handler below dumped, in a fixed buffer: the handler must
// stay async-signal-safe, which ThreadSanitizer checks.
char g_signal_dump[64 * 1024];
size_t g_signal_dump_size = 0;
int g_hook_frames = -1;
void* g_hook_first_frame = nullptr;

void AppendToSignalDump(const char* text, void*) {
  const size_t length = std::strlen(text);
  if (g_signal_dump_size + length > sizeof(g_signal_dump)) return;
  std::memcpy(g_signal_dump + g_signal_dump_size, text, length);
  g_signal_dump_size += length;
}

void DumpFromSignal(int, siginfo_t*, void* ucontext) {
  base::DumpPCAndStackTraceForSignalHandler(ucontext, AppendToSignalDump,
                                            nullptr);
}

void RecordHook(void* const stack[], int depth,
                absl::debugging_internal::OutputWriter*, void*) {
  g_hook_frames = depth;
  g_hook_first_frame = stack[0];
}

// Raises SIGUSR1 `depth` calls deep with the flag limit set, and returns what
// the handler dumped.
std::string DumpInSignalHandler(int32_t limit, int depth) {
  absl::FlagSaver saver;
  absl::SetFlag(&FLAGS_dump_stack_frames_limit, limit);
  g_signal_dump_size = 0;
  struct sigaction action = {};
  action.sa_sigaction = DumpFromSignal;
  action.sa_flags = SA_SIGINFO;
  struct sigaction previous;
  sigaction(SIGUSR1, &action, &previous);
  Recurse(depth, [] { raise(SIGUSR1); });
  sigaction(SIGUSR1, &previous, nullptr);
  return std::string(g_signal_dump, g_signal_dump_size);
}

TEST(SignalStackDumpTest, ProgramCounterThenFramesUpToTheLimit) {
  const std::string dump = DumpInSignalHandler(10, 60);
  EXPECT_THAT(dump, StartsWith("PC: @ ")) << dump;
  // The interrupted frames, not the handler's: the recursion shows.
  EXPECT_THAT(dump, HasSubstr("Recurse")) << dump;
  EXPECT_LE(FrameLines(dump).size(), 9u) << dump;
  EXPECT_GE(FrameLines(dump).size(), 5u) << dump;
  EXPECT_THAT(dump, HasSubstr("and at least")) << dump;

  // Above the 128 slots, 127 frames at most.
  const std::string deep = DumpInSignalHandler(500, 300);
  EXPECT_EQ(FrameLines(deep).size(), 127u) << deep;
}

TEST(SignalStackDumpTest, DebugHookGetsTheProgramCounterFirst) {
  EXPECT_EXIT(
      {
        absl::debugging_internal::RegisterDebugStackTraceHook(RecordHook);
        const std::string dump = DumpInSignalHandler(10, 20);
        const int frames = static_cast<int>(FrameLines(dump).size());
        std::exit(g_hook_frames == frames + 1 && g_hook_first_frame != nullptr
                      ? 0
                      : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(DwarfUnwinderTest, AbseilCaptureSeesEveryFrame) {
  int depth = 0;
  Recurse(40, [&] {
    void* frames[100];
    depth = absl::GetStackTrace(frames, 100, 0);
  });
  EXPECT_GT(depth, 40);
}

}  // namespace
