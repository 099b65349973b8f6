/*
 * Tests the stack-examination adapters against known inputs. A made-up stack is formatted into
 * report lines, and the current stack is dumped through a fake unwinder and a test hook. On x86-64
 * the program counter is read from a hand-edited machine context, and readability is probed for a
 * local, an inaccessible page and null. Append collects the writer's output into a string, and
 * Lines splits it for matching.
 */
#include "compat/absl_adapters/stack_examination.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "absl/base/attributes.h"
#include "absl/base/optimization.h"
#include "absl/debugging/stacktrace.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// A StackDumpWriter that appends each piece of text to the std::string passed as its argument.
void Append(const char* text, void* out) {
  static_cast<std::string*>(out)->append(text);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines = absl::StrSplit(text, '\n');
  // Text ending in a newline splits into a trailing empty piece, which is dropped: "a\nb\n" gives
  // {"a", "b"}.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

void* Address(uintptr_t value) { return reinterpret_cast<void*>(value); }

// The failure report's lines: "PC: @ <address>  <size or (unknown)>" then one "
// @ " line per frame, addresses right-aligned in 18 columns, and a line for
// frames the capture dropped.
TEST(StackExaminationAdapterTest, DumpsFramesInTheReportFormat) {
  void* stack[] = {Address(0x2000), Address(0x3000)};
  int sizes[] = {48, 0};
  std::string text;
  absl_adapters::DumpPCAndFrameSizesAndStackTrace(Address(0x1000), stack, sizes,
                                                  2, 5, false, Append, &text);
  EXPECT_THAT(
      Lines(text),
      ElementsAre(MatchesRegex("PC: @ +0x1000 +\\(unknown\\)"),  //
                  MatchesRegex("    @ +0x2000 +48"),             //
                  MatchesRegex("    @ +0x3000 +\\(unknown\\)"),  //
                  MatchesRegex("    @ \\.\\.\\. and at least 5 more frames")));
  EXPECT_EQ(Lines(text)[0].find('@'), 4u);
  // "PC: @ " is 6 characters and "  (unknown)" is 11, so with the 18-column address the line is 35
  // long.
  EXPECT_EQ(Lines(text)[0].size(), std::string("PC: @ ").size() + 18 +
                                       std::string("  (unknown)").size());
}

int hook_calls = 0;
int hook_depth = 0;

void Hook(void* const[], int depth, absl_adapters::StackDumpWriter* writer,
          void* writer_arg) {
  ++hook_calls;
  hook_depth = depth;
  // Writing a line shows where the hook's output lands in the dump.
  writer("hook line\n", writer_arg);
}

ABSL_ATTRIBUTE_NOINLINE std::string DumpHere(int skip, int max_frames) {
  std::string text;
  absl_adapters::DumpCurrentStackTrace(skip, max_frames, false, Append, &text);
  ABSL_BLOCK_TAIL_CALL_OPTIMIZATION();
  return text;
}

// An unwinder that reports five made-up frames, so that the dump's content is
// known.
int FakeUnwinder(void** pcs, int* sizes, int max_depth, int, const void*,
                 int* min_dropped_frames) {
  int depth = 0;
  // Reports at most five frames, at 0x100, 0x200 and so on, each sized 16; the skip argument is
  // ignored.
  for (; depth < max_depth && depth < 5; ++depth) {
    pcs[depth] = Address(0x100 * (depth + 1));
    if (sizes != nullptr) sizes[depth] = 16;
  }
  // No dropped frames, so the dump has no "and at least" line.
  if (min_dropped_frames != nullptr) *min_dropped_frames = 0;
  return depth;
}

// The current stack: the frames the process's unwinder finds, at most the asked
// number, then the hook's lines.
TEST(StackExaminationAdapterTest, DumpsTheCurrentStackAndCallsTheHook) {
  ASSERT_EQ(absl_adapters::GetStackTraceHook(), nullptr);
  absl::SetStackUnwinder(FakeUnwinder);
  absl_adapters::SetStackTraceHook(Hook);
  EXPECT_EQ(absl_adapters::GetStackTraceHook(), Hook);
  // A max_frames of 3 keeps three of the five fake frames.
  const std::string text = DumpHere(0, 3);
  // Restores the real unwinder and an unset hook for later tests.
  absl_adapters::SetStackTraceHook(nullptr);
  absl::SetStackUnwinder(nullptr);

  EXPECT_THAT(
      Lines(text),
      ElementsAre(MatchesRegex("    @ +0x100"), MatchesRegex("    @ +0x200"),
                  MatchesRegex("    @ +0x300"), "hook line"));
  EXPECT_EQ(hook_calls, 1);
  // The hook sees the depth that was written, 3, not the five frames the unwinder could give.
  EXPECT_EQ(hook_depth, 3);
}

#if defined(__x86_64__)
// The program counter is read from the machine context's instruction pointer.
TEST(StackExaminationAdapterTest, ReadsTheProgramCounterOfAContext) {
  ucontext_t context;
  ASSERT_EQ(getcontext(&context), 0);
  context.uc_mcontext.gregs[REG_RIP] = 0x12345678;
  EXPECT_EQ(absl_adapters::ProgramCounterFromContext(&context),
            Address(0x12345678));
}
#endif

TEST(StackExaminationAdapterTest, TellsReadableAddresses) {
  const long page = sysconf(_SC_PAGESIZE);
  // A PROT_NONE page is mapped, but any read of it faults.
  void* guarded = mmap(nullptr, static_cast<size_t>(page), PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(guarded, MAP_FAILED);
  int local = 0;
  EXPECT_TRUE(absl_adapters::AddressIsReadable(&local));
  EXPECT_FALSE(absl_adapters::AddressIsReadable(guarded));
  EXPECT_FALSE(absl_adapters::AddressIsReadable(nullptr));
  munmap(guarded, static_cast<size_t>(page));
}

}  // namespace
